from . import helper
from .helper import H

VAL = helper.H + 1
SAME = H == helper.H
