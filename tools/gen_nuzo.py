#!/usr/bin/env python3
"""Generates the nuzo binding tables from the toolkit's headers.

Usage: gen_nuzo.py OUT.cpp COUNTS.txt ANNOTATIONS HEADER...

Reads every `nu_<name>(...)` declaration (prototypes and one-line static
inline definitions) and the integer typedefs and enumerations of the given
headers, and writes one C++ file holding:
  - one call wrapper per C signature, shared by every function of that
    signature;
  - one constant function record per bound function;
  - the enumeration types with their members;
  - the nuzo module table.
Declarations whose parameter or result types the binding cannot convert yet
are skipped and counted, never fatal, so new headers never break the build.
The counts are printed and written to COUNTS.txt (one `name value` a line).

The annotation file holds one directive a line (`#` starts a comment):
  skip PATTERN       never bind the C functions matching PATTERN (* and ?)
  readonly REC.FIELD field that scripts may not store (used by the struct
                     tables)
  alias NAME CFUNC   a second module name for the bound C function CFUNC,
                     unless a function of that name exists
Unknown directives are reported and ignored.
"""
import fnmatch
import re
import sys

SCALARS = {
    'void': 'v', 'bool': 'b',
    'int8_t': 'i8', 'uint8_t': 'u8', 'int16_t': 'i16', 'uint16_t': 'u16',
    'int32_t': 'i32', 'uint32_t': 'u32', 'int64_t': 'i64', 'uint64_t': 'u64',
    'int': 'i32', 'unsigned': 'u32', 'unsigned int': 'u32', 'char': 'i8',
    'signed char': 'i8', 'unsigned char': 'u8', 'short': 'i16',
    'unsigned short': 'u16', 'long': 'i64', 'unsigned long': 'u64',
    'size_t': 'u64', 'intptr_t': 'i64', 'uintptr_t': 'u64',
}
CTYPE = {'b': 'bool', 'i8': 'int8_t', 'u8': 'uint8_t', 'i16': 'int16_t', 'u16': 'uint16_t',
         'i32': 'int32_t', 'u32': 'uint32_t', 'i64': 'int64_t', 'u64': 'uint64_t', 'v': 'void'}

DECL_RE = re.compile(
    r'^(?:static\s+inline\s+|inline\s+|extern\s+)?'
    r'(?P<ret>[A-Za-z_][A-Za-z0-9_ \t\*]*?)\s*\b(?P<name>nu_[A-Za-z0-9_]+)\s*'
    r'\((?P<params>[^()]*)\)\s*(?:;|\{)', re.M)
TYPEDEF_RE = re.compile(r'^typedef\s+([A-Za-z_][A-Za-z0-9_ ]*?)\s+(nu_[A-Za-z0-9_]+)\s*;', re.M)
ENUM_RE = re.compile(r'\btypedef\s+enum\s*(?:[A-Za-z0-9_]*)\s*(?::\s*[a-z0-9_]+\s*)?\{(?P<body>[^}]*)\}\s*(?P<name>nu_[A-Za-z0-9_]+)\s*;')
ANON_ENUM_RE = re.compile(r'\benum\s*(?::\s*[a-z0-9_]+\s*)?\{(?P<body>[^}]*)\}\s*;')
NAMED_ENUM_RE = re.compile(r'\benum\s+(?P<tag>[A-Za-z0-9_]+)\s*(?::\s*[a-z0-9_]+\s*)?\{(?P<body>[^}]*)\}\s*;')
ENUM_TYPEDEF_RE = re.compile(r'^typedef\s+(?:enum\s+)?[A-Za-z0-9_]+\s+(nu_[A-Za-z0-9_]+)\s*;', re.M)


def strip_comments(text):
    text = re.sub(r'/\*.*?\*/', ' ', text, flags=re.S)
    return re.sub(r'//[^\n]*', '', text)


def norm(t):
    t = re.sub(r'\s+', ' ', t.replace('*', ' * ')).strip()
    t = re.sub(r'\bconst\b ?', '', t).strip()
    return re.sub(r' \*', '*', t)


class Binding:
    def __init__(self):
        self.typedefs = {}      # nu_x_t -> kind
        self.enums = {}         # enumeration name -> [(member, C enumerator)]
        self.enum_values = set()
        self.funcs = {}         # name -> (ret kind, [param kinds])
        self.skipped = {}       # name -> reason
        self.skip = set()
        self.readonly = set()
        self.aliases = []       # (module name, C function)
        self.warnings = []

    def read_annotations(self, path):
        for n, line in enumerate(open(path), 1):
            line = line.split('#', 1)[0].split()
            if not line:
                continue
            if line[0] == 'skip' and len(line) == 2:
                self.skip.add(line[1])
            elif line[0] == 'readonly' and len(line) == 2:
                self.readonly.add(line[1])
            elif line[0] == 'alias' and len(line) == 3:
                self.aliases.append((line[1], line[2]))
            else:
                self.warnings.append('%s:%d: unknown directive ignored' % (path, n))

    def kind(self, ctype):
        t = norm(ctype)
        if t in SCALARS:
            return SCALARS[t]
        if t in self.typedefs:
            return self.typedefs[t]
        return None

    def enum_members(self, body):
        out = []
        # A body made by a macro (a preprocessor line, a list macro applied
        # to a row macro) cannot be read here: its members are skipped.
        if '#' in body:
            return out
        for item in body.split(','):
            item = item.strip()
            if not item:
                continue
            m = re.match(r'([A-Za-z_][A-Za-z0-9_]*)\s*(\()?', item)
            if m and not m.group(2):
                out.append(m.group(1))
        return out

    def read_header(self, path):
        text = strip_comments(open(path, encoding='utf-8').read())
        for m in TYPEDEF_RE.finditer(text):
            base, name = norm(m.group(1)), m.group(2)
            if base.startswith(('struct', 'enum', 'union')):
                continue
            k = SCALARS.get(base) or self.typedefs.get(base)
            if k and k != 'v':
                self.typedefs[name] = k
        for m in ENUM_RE.finditer(text):
            self.typedefs[m.group('name')] = 'u32'
            self.add_enum(self.enum_members(m.group('body')))
        for rx in (ANON_ENUM_RE, NAMED_ENUM_RE):
            for m in rx.finditer(text):
                self.add_enum(self.enum_members(m.group('body')))
        for m in ENUM_TYPEDEF_RE.finditer(text):
            if m.group(1) not in self.typedefs and re.search(r'\b(?:typedef\s+)?enum\b', m.group(0)):
                self.typedefs[m.group(1)] = 'u32'
        for m in DECL_RE.finditer(text):
            self.add_func(m.group('name'), m.group('ret'), m.group('params'))

    def add_enum(self, members):
        # NU_<ENUM>_<MEMBER>: the enumeration is the longest prefix shared by
        # the run (at least two members), else everything but the last word.
        members = [e for e in members if e.startswith('NU_')]
        if not members:
            return
        common = members[0].split('_')
        for e in members[1:]:
            parts = e.split('_')
            i = 0
            while i < min(len(common), len(parts)) and common[i] == parts[i]:
                i += 1
            common = common[:i]
        if len(members) == 1 or len(common) >= len(members[0].split('_')):
            common = members[0].split('_')[:-1]
        if len(common) < 2:
            return
        ename = '_'.join(common[1:])
        lst = self.enums.setdefault(ename, [])
        for e in members:
            mname = e[len('_'.join(common)) + 1:]
            if mname and mname[0].isdigit():
                mname = '_' + mname
            if mname and (mname, e) not in lst:
                lst.append((mname, e))

    def add_func(self, name, ret, params):
        if name in self.funcs or name in self.skipped:
            return
        if any(fnmatch.fnmatchcase(name, pat) for pat in self.skip):
            self.skipped[name] = 'annotation'
            return
        if re.search(r'\btypedef\b|\(\s*\*', ret):
            return
        rk = self.kind(ret)
        if rk is None:
            self.skipped[name] = 'result ' + norm(ret)
            return
        kinds = []
        p = params.strip()
        if p not in ('', 'void'):
            for part in p.split(','):
                part = part.strip()
                if part == '...':
                    self.skipped[name] = 'variadic'
                    return
                m = re.match(r'(.*?)([A-Za-z_][A-Za-z0-9_]*)\s*(\[[^\]]*\])?$', part)
                ctype = m.group(1) if m and m.group(1).strip() else part
                if m and m.group(3):
                    ctype += '*'
                k = self.kind(ctype)
                if k is None or k == 'v':
                    self.skipped[name] = 'parameter ' + norm(ctype)
                    return
                kinds.append(k)
        if len(kinds) > 10:
            self.skipped[name] = 'more than 10 parameters'
            return
        self.funcs[name] = (rk, kinds)


def sig_name(rk, kinds):
    return 'kl_nu_w_%s__%s' % (rk, '_'.join(kinds) if kinds else 'v')


def arg_expr(k, i):
    if k == 'b':
        return 'kl_value_truth(args[%d])' % i
    return '(%s)kl_value_to_int(args[%d])' % (CTYPE[k], i)


def result_expr(rk, call):
    if rk == 'v':
        return '%s;\n    return KL_NONE;' % call
    if rk == 'b':
        return 'return kl_bool(%s);' % call
    if rk.startswith('i'):
        return 'return kl_int_from_word((kl_int_t)%s);' % call
    return 'return kl_int_from_uword((kl_uint_t)%s);' % call


def emit(b, headers, out):
    sigs = {}
    for name, (rk, kinds) in sorted(b.funcs.items()):
        sigs.setdefault((rk, tuple(kinds)), []).append(name)
    w = []
    w.append('// Generated by tools/gen_nuzo.py from the toolkit headers: do not edit.')
    w.append('#include "binding/nu_binding.h"')
    for h in headers:
        w.append('#include "%s"' % h)
    w.append('')
    w.append('// Call wrappers, one per C signature.')
    for (rk, kinds) in sorted(sigs):
        fn = sig_name(rk, kinds)
        ptype = '%s (*)(%s)' % (CTYPE[rk], ', '.join(CTYPE[k] for k in kinds) or 'void')
        w.append('static kl_value_t %s(size_t, const kl_value_t *args, const void *function) {' % fn)
        if not kinds:
            w.append('    (void)args;')
        for i, k in enumerate(kinds):
            w.append('    %s a%d = %s;' % (CTYPE[k], i, arg_expr(k, i)))
        call = '((%s)function)(%s)' % (ptype, ', '.join('a%d' % i for i in range(len(kinds))))
        w.append('    ' + result_expr(rk, call))
        w.append('}')
    w.append('')
    w.append('// Function records.')
    module_funcs = []
    for name, (rk, kinds) in sorted(b.funcs.items()):
        pyname = name[3:]
        rec = 'kl_nu_f_' + pyname
        w.append('static constinit const kl_nu_function_t %s = {&kl_nu_function_type, %d, %s, (const void *)&%s};'
                 % (rec, len(kinds), sig_name(rk, kinds), name))
        module_funcs.append((pyname, rec))
    w.append('')
    w.append('// Enumeration types.')
    enum_entries = []
    n_members = 0
    for ename, members in sorted(b.enums.items()):
        tab = 'kl_nu_enum_%s_table' % ename
        w.append('static constinit const kl_hashmap_slot_t %s[] = {' % tab)
        for mname, cname in members:
            w.append('    {kl_qstr_value(KLQ_%s), kl_small((kl_int_t)(%s))},' % (mname, cname))
            n_members += 1
        w.append('};')
        w.append('static constinit const kl_dict_rec_t kl_nu_enum_%s_dict = KL_CONST_DICT_INIT(%s);' % (ename, tab))
        w.append('static KL_TYPE(kl_nu_enum_%s, KLQ_NU_%s, 0, (members, &kl_nu_enum_%s_dict));'
                 % (ename, ename, ename))
        enum_entries.append((ename, 'kl_nu_enum_' + ename))
    w.append('')
    w.append('// The module table.')
    w.append('static constinit const kl_hashmap_slot_t kl_module_nuzo_table[] = {')
    w.append('    {kl_qstr_value(KLQ___name__), kl_qstr_value(KLQ_nuzo)},')
    names = set()
    aliases = [(a, 'kl_nu_f_' + c[3:]) for a, c in b.aliases if c in b.funcs and 'nu_' + a not in b.funcs]
    for pyname, rec in module_funcs + enum_entries + aliases:
        if pyname in names:
            continue
        names.add(pyname)
        w.append('    KL_MEMBER(KLQ_%s, %s),' % (pyname, rec))
    w.append('    KL_NUZO_HANDWRITTEN_MEMBERS')
    w.append('};')
    w.append('extern const kl_module_t kl_module_nuzo;')
    w.append('KL_MODULE(kl_module_nuzo, kl_module_nuzo_table);')
    w.append('')
    counts = {
        'records': len(b.funcs),
        'wrappers': len(sigs),
        'module_entries': 1 + len(names),
        'structs': 0,
        'enums': len(b.enums),
        'enum_members': n_members,
        'skipped': len(b.skipped),
    }
    w.append('// Counts: ' + ', '.join('%s %d' % kv for kv in counts.items()))
    return '\n'.join(w) + '\n', counts


def main(argv):
    out, counts_path, annotations = argv[1], argv[2], argv[3]
    b = Binding()
    b.read_annotations(annotations)
    headers = []
    for h in sorted(argv[4:]):
        try:
            b.read_header(h)
        except (OSError, UnicodeDecodeError) as e:
            b.warnings.append('%s: unreadable (%s)' % (h, e))
            continue
        m = re.search(r'(toolkit/.*)$', h)
        headers.append(m.group(1) if m else h)
    text, counts = emit(b, headers, out)
    with open(out, 'w') as f:
        f.write(text)
    with open(counts_path, 'w') as f:
        for k, v in counts.items():
            f.write('%s %d\n' % (k, v))
    for msg in b.warnings:
        print('gen_nuzo: ' + msg, file=sys.stderr)
    print('gen_nuzo: ' + ', '.join('%s %d' % kv for kv in counts.items()))


if __name__ == '__main__':
    main(sys.argv)
