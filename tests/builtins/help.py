# help(): the welcome text, and an object's type and members
help()
help(None)
class Point:
    x = 1
    y = 'two'
help(Point)
print('done')
