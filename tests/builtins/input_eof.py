# input() at the end of standard input raises EOFError, after the prompt
try:
    input()
except EOFError:
    print('EOFError')
try:
    input('prompt> ')
except EOFError:
    print('EOF after prompt')
