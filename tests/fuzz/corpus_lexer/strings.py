s = 'a\n\x41\u00e9' b'\377' r'\d' """tri
ple"""
f'{x!r:>4}{y=}{{z}}{d["k"]:{w}}'
rf'raw'
