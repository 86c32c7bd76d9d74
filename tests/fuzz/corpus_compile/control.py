1if a:
    b
elif c:
    d
else:
    e
while x:
    break
else:
    pass
for i, j in z: continue
try:
    a
except E as e:
    raise F from e
finally:
    del a[1:2, ::3]
with a as b, c: pass
