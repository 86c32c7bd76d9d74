print("waiting")
import sys
sys.stdin.read()
