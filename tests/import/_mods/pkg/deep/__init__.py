from .. import helper as up

D = up.H
