from ..helper import H
from . import D

LEAF = (H, D)
