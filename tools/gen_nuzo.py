#!/usr/bin/env python3
"""Generates the nuzo binding tables from the toolkit's headers.

Usage: gen_nuzo.py OUT.cpp COUNTS.txt ANNOTATIONS HEADER...

Reads every `nu_<name>(...)` declaration (prototypes and one-line static
inline definitions), the integer typedefs, enumerations, records and callback
typedefs of the given headers, and writes one C++ file holding:
  - one call wrapper per C signature, shared by every function of that
    signature (functions that register a callback get their own);
  - one constant function record per bound function;
  - the struct types with their field switches (tools/gen_nuzo_structs.py)
    of the records the module offers (see Binding.offered), the callback
    trampolines and the callback-type templates;
  - the widget types, their class map and constructors;
  - the enumeration types with their members;
  - the nuzo module table.
Declarations whose parameter or result types the binding cannot convert are
skipped and counted, never fatal, so new headers never break the build. The
counts of what the module offers, by kind (part_counts), are printed and
written to COUNTS.txt (one `name value` a line); tests/nuzo/binding_counts.txt
holds them with the cause of every difference from the module's description.

The annotation file holds one directive a line (`#` starts a comment):
  skip PATTERN         never bind the C functions matching PATTERN (* and ?)
  skipstruct NAME      never model the record NAME (or give the second name
                       NAME of a record)
  model REC            offer the record REC though no bound function or
                       callback takes or returns it
  modelfields REC      offer the records that the fields of REC hold
  skipenum PATTERN...  the C enumerators matching PATTERN are no enumeration
                       members (an enumeration left without members is none)
  enumplace ENUM WIDGET NAME
                       the enumeration ENUM (NU_ENUM_...) is the member NAME
                       of the widget type WIDGET
  readonly REC.FIELD   field that scripts may not store
  alias NAME CFUNC     a second module name for the bound C function CFUNC
                       (also when it is a type's member), unless a module
                       function of that name exists
  hand CFUNC RECORD    the function record of CFUNC is written by hand (an
                       extern kl_nu_function_t RECORD); it is placed like a
                       generated one
  cbkey FUNC.PARAM KEY the callbacks-dict key of a callback parameter
  cbfail KEY CODE...   C statements a trampoline runs after its callable
                       raised (the C arguments are a0, a1, ...)
  step PATTERN         the C functions matching PATTERN are steps of the
                       toolkit's start or shutdown: bound (their names and
                       argument counts are there), but a script's call raises
                       RuntimeError
  cbthread KEY         the trampoline of KEY runs on a thread of its own: it
                       leaves the nesting counter of toolkit callbacks alone
  array FUNC PARAM     parameter PARAM points to a run of records (built from
                       a sequence of references or dicts)
  keeptext PATTERN PARAM
                       the toolkit keeps the text given for the parameters
                       matching PARAM of the functions matching PATTERN: a str or bytes that is not
                       interned is passed as a copy the collector keeps
  strarray FUNC PARAM N
                       parameter PARAM points to a run of at least N texts
                       that the toolkit reads and may copy out, built from a
                       sequence of str or bytes kept as for keeptext
  member TYPE NAME RECORD N RESULT
                       a member NAME of the struct type of the C record TYPE
                       (or of the widget type TYPE) that the binding writes
                       by hand (an extern kl_nu_function_t RECORD, of N
                       arguments and a result of the kind RESULT, for the
                       counts)
  also CFUNC TYPE NAME the bound C function CFUNC is also the member NAME of
                       the struct type of the C record TYPE
  modfunc NAME RECORD N RESULT
                       a module function nuzo.NAME that the binding writes by
                       hand, as for member
  exception NAME TYPE  an exception type nuzo.NAME (the type record TYPE)
  imgsrc PATTERN PARAM parameter PARAM of the functions matching PATTERN is
                       an image source: a text or byte string starting below
                       0x20 is refused
  srclist FUNC PARAM   parameter PARAM is an array of image sources built
                       from a sequence, each checked as by imgsrc, ending
                       with a NULL entry
  const NAME...         integer constants nuzo.NAME, the value of the macro
                       NU_NAME when the headers define it
  macroenum NAME TYPE MEMBER...
                       an enumeration type nuzo.NAME (printed as TYPE) over
                       the macros NU_NAME_MEMBER
  constref NAME REC ADDRESS
                       a constant reference nuzo.NAME of the struct type of
                       the C record REC over the C address ADDRESS (no spaces)
  strenum NAME TYPE MEMBER...
                       as macroenum, over macros that are C string literals
                       (the members are strs)
  listenum NAME TYPE LIST INDEX EXTRA...
                       an enumeration type nuzo.NAME (printed TYPE) whose
                       members are argument INDEX (from 0) of each row of the
                       list macro LIST, enumerators NU_NAME_<member>, and the
                       macros NU_NAME_EXTRA
  buflen FUNC BUF COUNT SIZE
                       COUNT elements of SIZE bytes must fit in the buffer
                       given for parameter BUF; COUNT is a C expression over
                       the parameter names (no spaces), computed in 64 bits
                       (an object parameter stands for its pointer)
  out FUNC PARAM       parameter PARAM points to one element the C function
                       writes: a buffer or sequence shorter than one element
                       is refused (None passes NULL)

Parameters of type `const char *const *` (or `char **`) take a sequence of
texts: the array passed ends with a NULL entry after the last item.
Unknown directives are reported and ignored.
"""
import fnmatch
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_nuzo_structs as gs  # noqa: E402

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
INT_KINDS = ('b', 'i8', 'u8', 'i16', 'u16', 'i32', 'u32', 'i64', 'u64')

# The widget classes in the order of the class map; a class becomes a type
# once its create function is declared.
WIDGETS = ('obj image animimg arc label bar button buttonmatrix calendar calendar_header_arrow '
           'calendar_header_dropdown canvas chart checkbox dropdown imagebutton keyboard led line list '
           'menu menu_page menu_cont menu_section menu_separator msgbox roller scale slider spangroup '
           'textarea spinbox spinner switch table tabview tileview win ime_pinyin barcode gif qrcode').split()

DECL_RE = re.compile(
    r'^(?:static\s+inline\s+|inline\s+|extern\s+)?'
    r'(?P<ret>[A-Za-z_][A-Za-z0-9_ \t\*]*?)\s*\b(?P<name>nu_[A-Za-z0-9_]+)\s*'
    r'\((?P<params>[^()]*)\)\s*(?:;|\{)', re.M)
TYPEDEF_RE = re.compile(r'^typedef\s+([A-Za-z_][A-Za-z0-9_ \*]*?)\s*\b(_?nu_[A-Za-z0-9_]+)\s*;', re.M)
MACRO_DEF_RE = re.compile(r'^[ \t]*#[ \t]*define[ \t]+([A-Za-z_]\w*)\(([^)]*)\)((?:[^\n]*\\\n)*[^\n]*)', re.M)
ENUM_RE = re.compile(r'\btypedef\s+enum\s*(?:[A-Za-z0-9_]*)\s*(?::\s*[a-z0-9_]+\s*)?\{(?P<body>[^}]*)\}\s*(?P<name>nu_[A-Za-z0-9_]+)\s*;')
ANON_ENUM_RE = re.compile(r'\benum\s*(?::\s*[a-z0-9_]+\s*)?\{(?P<body>[^}]*)\}\s*;')
NAMED_ENUM_RE = re.compile(r'\benum\s+(?P<tag>[A-Za-z0-9_]+)\s*(?::\s*[a-z0-9_]+\s*)?\{(?P<body>[^}]*)\}\s*;')
ENUM_TYPEDEF_RE = re.compile(r'^typedef\s+(?:enum\s+)?[A-Za-z0-9_]+\s+(nu_[A-Za-z0-9_]+)\s*;', re.M)
CLASS_RE = re.compile(r'\bextern\s+const\s+nu_obj_class_t\s+nu_([a-z0-9_]+)_class\s*;')
CLASS_LIST_RE = re.compile(r'#define\s+NU_THEMED_CLASSES\(X\)((?:[^\n]*\\\n)*[^\n]*)')


def strip_comments(text):
    text = re.sub(r'/\*.*?\*/', ' ', text, flags=re.S)
    return re.sub(r'//[^\n]*', '', text)


def macro_calls(body, name):
    """The argument lists of the calls name(...) in body."""
    return [gs.balanced(body, m.end(), '(', ')')[1] for m in re.finditer(r'\b%s\s*\(' % re.escape(name), body)]


def expand_lists(text):
    """Declarations made by applying a row macro to a list macro
    (LIST(ROW) where LIST's body is ROW_(...) ROW_(...) ...), as text."""
    defs = {}
    for m in MACRO_DEF_RE.finditer(text):
        defs[m.group(1)] = ([a.strip() for a in m.group(2).split(',')], m.group(3).replace('\\\n', ' '))
    out = []
    for lname, (lparams, lbody) in defs.items():
        if len(lparams) != 1 or not lparams[0]:
            continue
        for m in re.finditer(r'^\s*%s\(\s*([A-Za-z_]\w*)\s*\)' % re.escape(lname), text, re.M):
            row = defs.get(m.group(1))
            if not row:
                continue
            params, body = row
            for args in macro_calls(lbody, lparams[0]):
                if len(args) != len(params):
                    continue
                sub = dict(zip(params, args))
                e = re.sub(r'\b[A-Za-z_]\w*\b', lambda t: sub.get(t.group(0), t.group(0)), body)
                out.append(re.sub(r'\s*##\s*', '', e).replace(';', ';\n'))
    return '\n'.join(line.strip() for e in out for line in e.split('\n'))


def norm(t):
    t = re.sub(r'\s+', ' ', t.replace('*', ' * ')).strip()
    t = re.sub(r'\b(const|struct|enum|volatile)\b ?', '', t).strip()
    return re.sub(r' \*', '*', t)


class Binding:
    INT_KINDS = INT_KINDS

    def __init__(self):
        self.typedefs = {}      # nu_x_t -> scalar kind
        self.aliases_t = {}     # record alias -> record
        self.enums = {}         # enumeration name -> [(member, C enumerator)]
        self.raw = {}           # name -> (ret C type, [(C type, parameter name)])
        self.funcs = {}         # name -> (ret kind, [param kinds], [param names])
        self.skipped = {}       # name -> reason
        self.skip = set()
        self.skip_struct = set()
        self.model = set()      # records offered though nothing takes them
        self.model_fields = set()   # records whose fields' records are offered
        self.skip_enum = set()  # enumerators that are no members (counts, markers)
        self.enum_places = {}   # enumeration -> (widget, member name)
        self.readonly = set()
        self.aliases = []       # (module name, C function)
        self.hand = {}          # C function -> record name
        self.cbkeys = {}        # (function, parameter) -> key
        self.cbfail = {}        # key -> C statements
        self.cbthread = set()   # keys whose trampolines run on threads of their own
        self.steps = set()      # patterns of functions that only nuzo.init()/deinit() may run
        self.buflen = {}        # function -> [(buffer param, count param, size)]
        self.outs = {}          # function -> [out-parameter names]
        self.classes = []       # widget class names declared
        self.warnings = []
        self.records = gs.Records()
        self.structs = {}       # C name -> {'complete', 'fields', 'methods'}
        self.places = {}        # key -> trampoline description
        self.templates = {}     # callback typedef -> template record or None
        self.fields_skipped = 0
        self.inline = set()     # functions defined in the headers
        self.ptr_typedefs = set()   # opaque handles: typedef void *nu_x_t
        self.consts = []        # integer constants NU_<name> named in the annotations
        self.macro_enums = []   # (module name, type name, members) over NU_<name>_<member>
        self.macros = set()     # NU_ macros the headers define
        self.n_macro_enums = 0
        self.const_refs = []    # (module name, C record, C address)
        self.list_enums = []    # (module name, type name, list macro, argument index, extra members)
        self.texts = []
        self.extra_members = []  # (C record or widget, name, record) written by hand
        self.hand_module = []   # (module name, record) written by hand
        self.also = []          # (C function, C record, member name) placed in a second type
        self.hand_sigs = {}     # record written by hand -> (argument count, result kind)
        self.exceptions = []    # (module name, type record)
        self.rec_arrays = set()  # (function, parameter) taking a run of records
        self.str_arrays = {}    # (function, parameter) -> least count of a run of texts
        self.kept_texts = []    # (function pattern, parameter) whose text the toolkit keeps
        self.imgsrc = []        # (function pattern, parameter) taking an image source
        self.src_lists = set()  # (function, parameter) taking an array of image sources

    # ---- input ----
    def read_annotations(self, path):
        for n, line in enumerate(open(path), 1):
            raw = line.split('#', 1)[0]
            line = raw.split()
            if not line:
                continue
            d = line[0]
            if d == 'skip' and len(line) == 2:
                self.skip.add(line[1])
            elif d == 'enumplace' and len(line) == 4:
                self.enum_places[line[1]] = (line[2], line[3])
            elif d == 'skipenum' and len(line) >= 2:
                self.skip_enum |= set(line[1:])
            elif d == 'skipstruct' and len(line) == 2:
                self.skip_struct.add(line[1])
            elif d == 'model' and len(line) == 2:
                self.model.add(line[1])
            elif d == 'modelfields' and len(line) == 2:
                self.model_fields.add(line[1])
            elif d == 'readonly' and len(line) == 2:
                self.readonly.add(line[1])
            elif d == 'alias' and len(line) == 3:
                self.aliases.append((line[1], line[2]))
            elif d == 'hand' and len(line) == 3:
                self.hand[line[1]] = line[2]
            elif d == 'cbkey' and len(line) == 3 and '.' in line[1]:
                f, p = line[1].split('.', 1)
                self.cbkeys[(f, p)] = line[2]
            elif d == 'step' and len(line) == 2:
                self.steps.add(line[1])
            elif d == 'cbthread' and len(line) == 2:
                self.cbthread.add(line[1])
            elif d == 'cbfail' and len(line) >= 3:
                self.cbfail[line[1]] = raw.split(None, 2)[2].strip()
            elif d == 'array' and len(line) == 3:
                self.rec_arrays.add((line[1], line[2]))
            elif d == 'keeptext' and len(line) == 3:
                self.kept_texts.append((line[1], line[2]))
            elif d == 'strarray' and len(line) == 4 and line[3].isdigit():
                self.str_arrays[(line[1], line[2])] = int(line[3])
            elif d == 'member' and len(line) == 6 and line[4].isdigit():
                self.extra_members.append((line[1], line[2], line[3]))
                self.hand_sigs[line[3]] = (int(line[4]), line[5])
            elif d == 'also' and len(line) == 4:
                self.also.append((line[1], line[2], line[3]))
            elif d == 'modfunc' and len(line) == 5 and line[3].isdigit():
                self.hand_module.append((line[1], line[2]))
                self.hand_sigs[line[2]] = (int(line[3]), line[4])
            elif d == 'exception' and len(line) == 3:
                self.exceptions.append((line[1], line[2]))
            elif d == 'imgsrc' and len(line) == 3:
                self.imgsrc.append((line[1], line[2]))
            elif d == 'srclist' and len(line) == 3:
                self.src_lists.add((line[1], line[2]))
            elif d == 'const' and len(line) >= 2:
                self.consts += line[1:]
            elif d == 'macroenum' and len(line) >= 4:
                self.macro_enums.append((line[1], line[2], line[3:], 'int'))
            elif d == 'constref' and len(line) == 4:
                self.const_refs.append((line[1], line[2], line[3]))
            elif d == 'strenum' and len(line) >= 4:
                self.macro_enums.append((line[1], line[2], line[3:], 'str'))
            elif d == 'listenum' and len(line) >= 5 and line[4].isdigit():
                self.list_enums.append((line[1], line[2], line[3], int(line[4]), line[5:]))
            elif d == 'out' and len(line) == 3:
                self.outs.setdefault(line[1], []).append(line[2])
            elif d == 'buflen' and len(line) == 5 and line[4].isdigit():
                self.buflen.setdefault(line[1], []).append((line[2], line[3], int(line[4])))
            else:
                self.warnings.append('%s:%d: unknown directive ignored' % (path, n))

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

    def read_text(self, raw):
        self.macros |= set(re.findall(r'^\s*#\s*define\s+(NU_[A-Z0-9_]+)\b(?!\()', raw, re.M))
        for m in CLASS_LIST_RE.finditer(raw):
            self.classes += re.findall(r'X\(([a-z0-9_]+)\)', m.group(1))
        text = strip_comments(raw)
        self.texts.append(text)
        self.classes += CLASS_RE.findall(text)
        for m in TYPEDEF_RE.finditer(text):
            base, name = norm(m.group(1)), m.group(2)
            if re.match(r'\s*(struct|union|enum)\b', m.group(1)):
                continue
            k = SCALARS.get(base) or self.typedefs.get(base)
            if k and k != 'v':
                self.typedefs[name] = k
            elif base.startswith('nu_') and base.endswith('_t'):
                self.aliases_t[name] = base
            elif base.endswith('*'):
                self.ptr_typedefs.add(name)
        for m in ENUM_RE.finditer(text):
            self.typedefs[m.group('name')] = 'u32'
            self.add_enum(self.enum_members(m.group('body')))
        for rx in (ANON_ENUM_RE, NAMED_ENUM_RE):
            for m in rx.finditer(text):
                self.add_enum(self.enum_members(m.group('body')))
        for m in ENUM_TYPEDEF_RE.finditer(text):
            if m.group(1) not in self.typedefs and re.search(r'\b(?:typedef\s+)?enum\b', m.group(0)):
                self.typedefs[m.group(1)] = 'u32'
        self.records.read(text)
        for m in DECL_RE.finditer(text):
            name = m.group('name')
            if name in self.raw or re.search(r'\btypedef\b|\(\s*\*', m.group('ret')):
                continue
            if re.search(r'\btypedef\b', text[max(0, m.start() - 1):m.start() + 1]):
                continue
            self.raw[name] = (m.group('ret'), m.group('params'))
            if re.match(r'\s*(static\s+)?inline\b', m.group(0)):
                self.inline.add(name)

    def resolve_list_enums(self):
        # The rows of the list macros: their members are enumerators the
        # headers define.
        text = '\n'.join(self.texts)
        defs = {m.group(1): m.group(3).replace('\\\n', ' ') for m in MACRO_DEF_RE.finditer(text)}
        for mname, tname, lname, idx, extra in self.list_enums:
            if lname not in defs:
                continue
            params = re.match(r'\s*#\s*define\s+%s\(([^)]*)\)' % re.escape(lname),
                              re.search(r'#\s*define\s+%s\([^)]*\)' % re.escape(lname), text).group(0))
            row = params.group(1).strip()
            members = [args[idx] for args in macro_calls(defs[lname], row) if len(args) > idx]
            self.macros |= {'NU_%s_%s' % (mname, m) for m in members}
            self.macro_enums.append((mname, tname, members + extra, 'int'))

    def add_enum(self, members):
        # NU_<ENUM>_<MEMBER>: the enumeration is the longest prefix shared by
        # the run (at least two members), else everything but the last word.
        members = [e for e in members if e.startswith('NU_')
                   and not any(fnmatch.fnmatchcase(e, pat) for pat in self.skip_enum)]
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

    # ---- kinds ----
    def rec_name(self, t):
        return self.aliases_t.get(t, t)

    def kind(self, ctype):
        """Scalar kind of a C type, or None."""
        t = norm(ctype)
        if t in SCALARS:
            return SCALARS[t]
        return self.typedefs.get(t)

    def pkind(self, ctype):
        """Conversion kind of a parameter or result type, or None."""
        t = norm(ctype)
        k = self.kind(t)
        if k:
            return k
        if t in self.records.callbacks:
            return 'f:' + t
        if t in self.ptr_typedefs:
            return 'p'
        stars = t.count('*')
        base = self.rec_name(t.replace('*', '').strip())
        if stars == 0:
            if base in self.structs and self.structs[base]['complete']:
                return 'R:' + base
            return None
        if stars == 1:
            if base == 'nu_obj_t':
                return 'o'
            if base == 'char':
                return 's'
            if self.kind(base) in INT_KINDS and self.kind(base) != 'b':
                return 'a:' + self.kind(base)
            if base in self.structs:
                return 'r:' + base
            if base == 'void' or base in self.records.declared or base.startswith('nu_'):
                return 'p'
            return None
        return 'p'

    def has_user_data(self, rec):
        return rec == 'nu_obj_t' or (rec in self.structs and 'user_data' in self.structs[rec]['names'])

    def imgsrc_params(self, name):
        names = self.funcs[name][2] if name in self.funcs else []
        return [names.index(p) for pat, p in self.imgsrc if fnmatch.fnmatchcase(name, pat) and p in names]

    def first_record(self, ctype):
        t = norm(ctype)
        if t.count('*') != 1:
            return None
        return self.rec_name(t.replace('*', '').strip())

    # ---- records ----
    def build_structs(self):
        for name in self.records.declared | set(self.records.defs):
            if name == 'nu_obj_t' or name in self.skip_struct or name in self.aliases_t:
                continue
            complete = name in self.records.defs
            names = set()
            if complete:
                for d in self.records.defs[name]:
                    for f in gs.parse_field(d) or []:
                        names.add(f[1])
            self.structs[name] = {'complete': complete, 'fields': [], 'methods': [], 'names': names}

    def offered(self):
        """The records the module offers: those that a bound function or the
        callback type of one takes or returns, those named by `model`, those
        that the fields of a `modelfields` record hold, and the binding's own;
        then, in turn, every record that a field of an offered record holds or
        that the callback type of such a field takes or returns."""
        todo = ['C_Pointer', '_nu_kl_int_wrapper'] + sorted(self.model)
        seen_cb = set()

        def add_kind(k):
            if k and k[:2] in ('r:', 'R:', 'A:'):
                todo.append(k[2:])
            elif k and k.startswith('f:'):
                add_cb(k[2:])

        def add_cb(cbtype):
            if cbtype in seen_cb or cbtype not in self.records.callbacks:
                return
            seen_cb.add(cbtype)
            ret, params = self.records.callbacks[cbtype]
            for c in [ret] + [p[0] for p in params]:
                add_kind(self.pkind(c))

        for name, (rk, kinds, names, places, ctypes) in sorted(self.funcs.items()):
            add_kind(rk)
            for k, c in zip(kinds, ctypes):
                add_kind(k)
                add_kind(self.pkind(c))
        for rec in sorted(self.model_fields):
            for d in self.records.defs.get(rec, ()):
                for f in gs.parse_field(d) or []:
                    todo.append(self.rec_name(norm(f[0]).replace('*', '').strip()))
        out = set()
        while todo:
            rec = todo.pop()
            if rec in out or rec not in self.structs:
                continue
            out.add(rec)
            for fname, kind, extra, ro, bits in self.structs[rec]['fields']:
                if kind in ('nested', 'rec', 'rarray'):
                    todo.append(extra)
                elif kind == 'cb':
                    add_cb(self.places[extra[1]][0])
                elif kind == 'cbptr':
                    add_cb(extra)
        return out

    def build_fields(self):
        fk = gs.FieldKinds(self, self.records)
        for name, st in self.structs.items():
            if not st['complete']:
                continue
            for d in self.records.defs[name]:
                parsed = gs.parse_field(d)
                if parsed is None:
                    self.fields_skipped += 1
                    continue
                for ctype, fname, bits, alen in parsed:
                    if ctype == 'fnptr':
                        # A function-pointer field declared in place: a
                        # callback type of its own.
                        ret, params = alen[0], gs.parse_params(alen[1])
                        if params is None:
                            self.fields_skipped += 1
                            continue
                        ctype, alen = '%s_%s_cb_t' % (name, fname), None
                        self.records.callbacks[ctype] = (ret, params)
                    k = fk.kind_of(name, ctype, fname, bits, alen)
                    if k is None:
                        self.fields_skipped += 1
                        continue
                    kind, extra, ro = k
                    ro = ro or ('%s.%s' % (gs.record_pyname(name), fname)) in self.readonly
                    st['fields'].append((fname, kind, extra, ro, bits))

    def callback_place_for_field(self, rec, cbtype, fname):
        """(trampoline, key, template) of a settable callback field."""
        if not self.has_user_data(rec):
            return None
        ret, params = self.records.callbacks[cbtype]
        if not params or self.first_record(params[0][0]) != rec:
            return None
        key = '%s_%s' % (rec, fname)
        if not self.add_place(key, cbtype, 'a0 ? (const void *)a0->user_data : nullptr'):
            return None
        return ('kl_nu_tr_' + key, key, self.template_ref(cbtype))

    def add_place(self, key, cbtype, dict_src):
        ret, params = self.records.callbacks[cbtype]
        rk = self.pkind(ret)
        kinds = [self.pkind(p[0]) for p in params]
        if rk is None or any(k is None or k.startswith('f:') for k in kinds):
            return False
        self.places.setdefault(key, (cbtype, dict_src))
        return True

    def cb_dict_src(self, cbtype):
        """Where a trampoline of this callback type finds its dict: the
        first argument's user_data field, else a last void * argument."""
        ret, params = self.records.callbacks[cbtype]
        if params and self.has_user_data(self.first_record(params[0][0]) or ''):
            return 'a0 ? (const void *)a0->user_data : nullptr'
        if params and norm(params[-1][0]) == 'void*':
            return '(const void *)a%d' % (len(params) - 1)
        return None

    def template_ref(self, cbtype):
        if cbtype not in self.templates:
            ret, params = self.records.callbacks[cbtype]
            rk = self.pkind(ret)
            kinds = [self.pkind(p[0]) for p in params]
            if rk is None or len(kinds) > 10 or any(k is None or k == 'v' or k.startswith('f:') for k in kinds):
                self.templates[cbtype] = None
            else:
                self.templates[cbtype] = (rk, kinds)
        return '&kl_nu_tmpl_' + cbtype if self.templates[cbtype] else 'nullptr'

    # ---- functions ----
    def build_funcs(self):
        for name, (ret, params) in sorted(self.raw.items()):
            self.add_func(name, ret, params)

    def add_func(self, name, ret, params):
        if any(fnmatch.fnmatchcase(name, pat) for pat in self.skip):
            self.skipped[name] = 'annotation'
            return
        rk = self.pkind(ret)
        if rk is None:
            self.skipped[name] = 'result ' + norm(ret)
            return
        if rk.startswith('f:'):
            self.template_ref(rk[2:])
        kinds, names, ctypes = [], [], []
        p = params.strip()
        if p not in ('', 'void'):
            for part in p.split(','):
                part = part.strip()
                if part == '...':
                    self.skipped[name] = 'variadic'
                    return
                m = re.match(r'(.*?)([A-Za-z_][A-Za-z0-9_]*)\s*(\[[^\]]*\])?$', part)
                ctype = m.group(1) if m and m.group(1).strip() else part
                pname = m.group(2) if m and m.group(1).strip() else 'p%d' % len(kinds)
                if m and m.group(3):
                    ctype += '*'
                k = self.pkind(ctype)
                if k is None or k == 'v':
                    self.skipped[name] = 'parameter ' + norm(ctype)
                    return
                if (name, pname) in self.rec_arrays and k.startswith('r:'):
                    k = 'A:' + k[2:]
                if k == 'p' and (name, pname) in self.src_lists:
                    k = 'L'
                elif (name, pname) in self.str_arrays and k == 'p':
                    k = 'S:%d' % self.str_arrays[(name, pname)]
                elif k == 'p' and norm(ctype) == 'char**':
                    k = 'S:0'
                if k == 's' and any(fnmatch.fnmatchcase(pname, p) and fnmatch.fnmatchcase(name, pat) for pat, p in self.kept_texts):
                    k = 'K'
                kinds.append(k)
                names.append(pname)
                ctypes.append(ctype)
        if len(kinds) > 10:
            self.skipped[name] = 'more than 10 parameters'
            return
        # Callback parameters: where the dict lives and under which key.
        places = {}
        for i, k in enumerate(kinds):
            if not k.startswith('f:'):
                continue
            if name in self.hand:
                # A record written by hand registers its callbacks itself.
                kinds[i] = 'p'
                continue
            cbt = k[2:]
            src = self.cb_dict_src(cbt)
            key = None
            if 'user_data' in names and kinds[names.index('user_data')] == 'p' and src:
                key = self.cbkeys.get((name, names[i]), '%s_%s' % (name, names[i]))
                slot = '(void **)&a%d' % names.index('user_data')
            elif i > 0 and src and src.startswith('a0') and self.has_user_data(self.first_record(ctypes[0]) or ''):
                rec = self.first_record(ctypes[0])
                # A setter of a callback field shares the field's key, so the
                # field reads back the callable.
                stem = rec[:-2] if rec.endswith('_t') else rec
                field = name[len(stem) + 5:] if name.startswith(stem + '_set_') else None
                pname = field if field and rec in self.structs and field in self.structs[rec]['names'] else names[i]
                key = self.cbkeys.get((name, names[i]), '%s_%s' % (rec, pname))
                slot = 'a0 ? (void **)&((%s *)a0)->user_data : nullptr' % rec
            if key and self.add_place(key, cbt, src):
                places[i] = (key, slot)
            else:
                kinds[i] = 'p'
        self.funcs[name] = (rk, kinds, names, places, ctypes)


def is_step(b, name):
    return any(fnmatch.fnmatchcase(name, pat) for pat in b.steps)


def sig_key(b, name):
    rk, kinds, names, places, ctypes = b.funcs[name]
    if is_step(b, name):
        return ('step', len(kinds))
    if places or name in b.buflen or name in b.outs or b.imgsrc_params(name):
        return ('own', name)
    ud = len(kinds) >= 2 and names[-1] == 'user_data'
    return (rk, tuple(kinds), ud)


def ident(k):
    return re.sub(r'[^A-Za-z0-9]', '_', k)


def c_param_type(k):
    if k in CTYPE:
        return CTYPE[k]
    if k == 'o':
        return 'nu_obj_t *'
    if k in ('s', 'K'):
        return 'const char *'
    if k == 'p':
        return 'void *'
    if k.startswith('S:'):
        return 'const char **'
    if k == 'L':
        return 'const void **'
    if k.startswith('r:') or k.startswith('A:'):
        return k[2:] + ' *'
    if k.startswith('R:'):
        return k[2:]
    if k.startswith('a:'):
        return CTYPE[k[2:]] + ' *'
    if k.startswith('f:'):
        return k[2:]
    raise ValueError(k)


def arg_conv(k, src):
    if k == 'b':
        return 'kl_value_truth(%s)' % src
    if k in CTYPE:
        return '(%s)kl_nu_arg_int(%s)' % (CTYPE[k], src)
    if k == 'o':
        return 'kl_nu_arg_obj(%s)' % src
    if k == 's':
        return 'kl_nu_arg_str(%s)' % src
    if k == 'K':
        return 'kl_nu_str_keep(%s)' % src
    if k == 'p':
        return 'kl_nu_value_to_pointer(%s)' % src
    if k == 'L':
        return 'kl_nu_seq_to_src_array(%s)' % src
    if k.startswith('r:'):
        return '(%s *)kl_nu_arg_rec(%s, &kl_nu_st_%s)' % (k[2:], src, k[2:])
    if k.startswith('a:'):
        return '(%s *)kl_nu_sequence_to_c_array(%s, sizeof(%s))' % (CTYPE[k[2:]], src, CTYPE[k[2:]])
    if k.startswith('A:'):
        return '(%s *)kl_nu_seq_to_rec_array(%s, &kl_nu_st_%s, sizeof(%s))' % (k[2:], src, k[2:], k[2:])
    if k.startswith('S:'):
        return 'kl_nu_seq_to_str_run(%s, %s)' % (src, k[2:])
    raise ValueError(k)


def result_conv(b, rk, e):
    """Python value of a C result (or trampoline argument) e of kind rk."""
    if rk == 'b':
        return 'kl_bool(%s)' % e
    if rk in CTYPE:
        if rk.startswith('i'):
            return 'kl_int_from_word((kl_int_t)%s)' % e
        return 'kl_int_from_uword((kl_uint_t)%s)' % e
    if rk == 'o':
        return 'kl_nu_obj_to_wrapper((nu_obj_t *)%s)' % e
    if rk == 's':
        return 'kl_nu_str_from_c(%s)' % e
    if rk == 'p':
        return 'kl_nu_blob_wrap((const void *)%s)' % e
    if rk.startswith('r:'):
        return 'kl_nu_struct_wrap(&kl_nu_st_%s, %s)' % (rk[2:], e)
    if rk.startswith('a:'):
        return 'kl_nu_c_array_from_pointer(%s, sizeof(%s), %s)' % (e, CTYPE[rk[2:]], 'true' if rk[2] == 'i' else 'false')
    if rk.startswith('f:'):
        return 'kl_nu_callback_field_get(%s, (const void *)%s, nullptr, 0, nullptr)' % (b.template_ref(rk[2:]), e)
    raise ValueError(rk)


def kl_count_term(kinds, i):
    # Terms of a count in 128 bits from their unsigned values, so that no
    # product of parameters wraps to a small count.
    k = kinds[i]
    if k == 'o':
        return 'a%d' % i
    width = k[1:] if k in CTYPE and k != 'b' else '64'
    return '(unsigned __int128)(uint%s_t)a%d' % (width, i)


def elem_size(k):
    """Bytes of one element a pointer parameter of kind k points to."""
    if k.startswith('a:'):
        return int(k[3:]) // 8 if k[3:].isdigit() else 1
    return 1


def emit_wrapper(b, w, fn, rk, kinds, places=None, checks=None, names=None, imgsrc=(), outs=()):
    """A call wrapper: converts the arguments (a user_data last parameter
    first), calls the C function once and converts its result."""
    places = places or {}
    n = len(kinds)
    w.append('static kl_value_t %s(size_t, const kl_value_t *args, const void *function) {' % fn)
    if not kinds:
        w.append('    (void)args;')
    order = list(range(n))
    if n >= 2 and names and names[-1] == 'user_data':
        order = [n - 1] + list(range(1, n - 1)) + [0]
    for i in imgsrc:
        w.append('    kl_nu_check_image_src(args[%d]);' % i)
    for i in order:
        k = kinds[i]
        t = c_param_type(k)
        if k.startswith('R:'):
            w.append('    %s a%d;' % (t, i))
            w.append('    kl_nu_struct_copy_in(args[%d], &kl_nu_st_%s, &a%d, sizeof a%d);' % (i, k[2:], i, i))
        elif k.startswith('f:'):
            key, slot = places[i]
            w.append('    %s a%d = (%s)kl_nu_register_callback(args[%d], (const void *)&kl_nu_tr_%s, KLQ_%s, %s);'
                     % (t, i, t, i, key, key, slot))
        else:
            w.append('    %s a%d = %s;' % (t, i, arg_conv(k, 'args[%d]' % i)))
    for (bi, ci, size) in checks or ():
        w.append('    kl_nu_check_count(args[%d], %s, %d);' % (bi, ci, size))
    for i in outs:
        w.append('    if (args[%d] != KL_NONE) kl_nu_check_count(args[%d], 1, %d);' % (i, i, elem_size(kinds[i])))
    ptype = '%s (*)(%s)' % (c_param_type(rk) if not rk.startswith('f:') else rk[2:],
                            ', '.join(c_param_type(k) for k in kinds) or 'void')
    if rk == 'v':
        pass
    call = '((%s)function)(%s)' % (ptype, ', '.join('a%d' % i for i in range(n)))
    if rk == 'v':
        w.append('    %s;' % call)
        w.append('    return KL_NONE;')
    elif rk.startswith('R:'):
        w.append('    %s res = %s;' % (rk[2:], call))
        w.append('    return kl_nu_copy_value(&kl_nu_st_%s, &res, sizeof res);' % rk[2:])
    else:
        w.append('    return %s;' % result_conv(b, rk, call))
    w.append('}')


def emit_trampoline(b, w, key, cbtype, dict_src):
    ret, params = b.records.callbacks[cbtype]
    rk = b.pkind(ret)
    kinds = [b.pkind(p[0]) for p in params]
    n = len(params)
    decl = ', '.join('%s a%d' % (p[0].strip(), i) for i, p in enumerate(params)) or 'void'
    rett = ret.strip()
    w.append('static %s kl_nu_tr_%s(%s) {' % (rett, key, decl))
    own_thread = key in b.cbthread
    w.append('    kl_guard_t g;')
    if not own_thread:
        w.append('    int32_t nesting = kl_nu_nesting;')
    w.append('    if (kl_guard_push(&g) == 0) {')
    items = []
    for i, k in enumerate(kinds):
        if k.startswith('R:'):
            items.append('kl_nu_copy_value(&kl_nu_st_%s, &a%d, sizeof a%d)' % (k[2:], i, i))
        elif k == 'a:u8' or k.startswith('a:'):
            items.append(result_conv(b, k, 'a%d' % i))
        else:
            items.append(result_conv(b, k, '(%s)a%d' % (c_param_type(k), i) if k in ('o',) or k.startswith('r:') else 'a%d' % i))
    w.append('        kl_value_t args[%d] = {%s};' % (max(n, 1), ', '.join(items) or 'KL_NULL'))
    w.append('        kl_value_t res = kl_nu_tramp_invoke(%s, KLQ_%s, %d, args%s);'
             % (dict_src, key, n, ', false' if own_thread else ''))
    if rk == 'v':
        w.append('        (void)res;')
        w.append('        kl_guard_pop();')
        w.append('        return;')
    else:
        if rk == 'b':
            conv = 'kl_value_truth(res)'
        elif rk in CTYPE:
            conv = '(%s)kl_value_to_int(res)' % rett
        elif rk.startswith('R:'):
            conv = None
        elif rk == 'o':
            conv = '(%s)kl_nu_wrapper_to_obj(res)' % rett
        elif rk == 's':
            conv = '(%s)kl_nu_str_to_c(res)' % rett
        else:
            conv = '(%s)kl_nu_value_to_pointer(res)' % rett
        if conv:
            w.append('        %s out = %s;' % (rett, conv))
        else:
            w.append('        %s out;' % rett)
            w.append('        kl_nu_struct_copy_in(res, &kl_nu_st_%s, &out, sizeof out);' % rk[2:])
        w.append('        kl_guard_pop();')
        w.append('        return out;')
    w.append('    }')
    if own_thread:
        w.append('    kl_nu_tramp_print(g.value);')
    else:
        w.append('    kl_nu_tramp_failed(g.value, nesting);')
    if key in b.cbfail:
        w.append('    %s' % b.cbfail[key])
    for i in range(n):
        w.append('    (void)a%d;' % i)
    if rk == 'v':
        w.append('    return;')
    else:
        w.append('    return {};')
    w.append('}')


def widget_of(name, widgets):
    """(widget, rest) of nu_<widget>_<rest>, the longest widget name first."""
    for wname in sorted(widgets, key=len, reverse=True):
        pre = 'nu_%s_' % wname
        if name.startswith(pre) and len(name) > len(pre):
            return wname, name[len(pre):]
    return None, None


def record_of(b, name, kinds):
    if not kinds or not kinds[0].startswith('r:'):
        return None, None
    rec = kinds[0][2:]
    stem = rec[:-2] if rec.endswith('_t') else rec
    pre = stem + '_'
    if name.startswith(pre) and len(name) > len(pre):
        return rec, name[len(pre):]
    return None, None


RESULT_CLASSES = {'v': 'none', 'b': 'bool', 'o': 'object', 'p': 'blob', 's': 'string', 'r': 'record', 'R': 'value',
                  'f': 'function', 'a': 'array'}


def result_class(rk):
    """The class of a result kind that the counts give: integers by width and
    sign, arrays by element."""
    if rk in CTYPE and rk not in ('b', 'v'):
        return rk
    if rk.startswith('a:'):
        return 'array_' + rk[2:]
    return RESULT_CLASSES[rk.split(':')[0]]


def part_counts(b, sigs, rec_of, module_entries, wmembers, smembers, widgets, enum_entries, wenums, entry_counts,
                structs):
    """The counts of what the module offers: function records (plain and
    self-binding, by argument count, by place), call wrappers (used by
    records or only by templates, by parameter count and result class),
    templates, trampolines, struct types, enumerations and module entries."""
    recs = {}   # record -> (self-binding, argument count, result class)
    for name, (rk, kinds, names, places, ctypes) in b.funcs.items():
        self_binding = (bool(kinds and kinds[0] == 'o') or record_of(b, name, kinds)[0] is not None
                        or name in {cf for cf, _, _ in b.also})
        recs[rec_of[name]] = (self_binding, len(kinds), result_class(rk))
    hand_sig = {}
    for rec, (n, rk) in b.hand_sigs.items():
        hand_sig[rec] = (n, result_class(rk))
    for tname, mname, rec in b.extra_members:
        recs[rec] = (True,) + hand_sig[rec]
    for pyname, rec in b.hand_module:
        recs.setdefault(rec, (False,) + hand_sig[rec])
    creates = {rec_of['nu_%s_create' % x] for x in widgets}
    in_module = {rec for n, rec in module_entries if rec in recs}
    in_types = {rec for t in (wmembers, smembers) for v in t.values() for n, rec in v}
    members = in_types - in_module
    c = {'records': len(recs)}
    c['records_plain'] = sum(1 for r in recs.values() if not r[0])
    c['records_self'] = len(recs) - c['records_plain']
    for n in range(11):
        c['records_args_%d' % n] = sum(1 for r in recs.values() if r[1] == n)
    c['records_module'] = len(in_module)
    c['records_module_self'] = sum(1 for r in in_module if recs[r][0])
    c['records_members'] = len(members)
    c['records_members_plain'] = sum(1 for r in members if not recs[r][0])
    c['records_in_two_types'] = sum(1 for r in members
                                    if sum(1 for t in (wmembers, smembers) for v in t.values()
                                           if r in {x for _, x in v}) > 1)
    c['records_create'] = len(creates)
    c['obj_methods'] = len({rec for n, rec in wmembers.get('obj', ())})

    # Wrappers: one per signature; a record written by hand has its own.
    wrappers = []   # (used by a record, parameter count, result class)
    for key, used in sigs.items():
        if key[0] == 'step' or key[0] == 'own':
            name = used[0] if key[0] == 'step' else key[1]
            wrappers.append((True, len(b.funcs[name][1]), result_class(b.funcs[name][0])))
        else:
            wrappers.append((bool(used), len(key[1]), result_class(key[0])))
    for rec in sorted(set(b.hand.values()) | set(hand_sig)):
        if rec in recs:
            wrappers.append((True, recs[rec][1], recs[rec][2]))
    c['wrappers'] = len(wrappers)
    c['wrappers_records'] = sum(1 for x in wrappers if x[0])
    c['wrappers_templates_only'] = len(wrappers) - c['wrappers_records']
    for n in range(11):
        c['wrappers_params_%d' % n] = sum(1 for x in wrappers if x[1] == n)
    classes = sorted({x[2] for x in wrappers} | {r[2] for r in recs.values()})
    for cl in classes:
        c['wrappers_result_' + cl] = sum(1 for x in wrappers if x[2] == cl)
    for cl in classes:
        c['records_result_' + cl] = sum(1 for r in recs.values() if r[2] == cl)
    c['templates'] = len([t for t in b.templates.values() if t])
    c['trampolines'] = len(b.places)
    c['structs'] = len(structs)
    c['enums'] = len(enum_entries) + sum(len(v) for v in wenums.values())
    c['enums_module'] = len(enum_entries)
    c['enums_widget'] = c['enums'] - c['enums_module']
    c['module_entries'] = sum(entry_counts.values())
    for kind, n in entry_counts.items():
        c['module_' + kind] = n
    c['widgets'] = len(widgets)
    return c


def emit(b, headers):
    w = []
    w.append('// Generated by tools/gen_nuzo.py from the toolkit headers: do not edit.')
    w.append('#include "binding/nu_binding.h"')
    for h in headers:
        w.append('#include "%s"' % h)
    w.append('#include <type_traits>')
    w.append(gs.AUX_RECORDS)

    # A create function takes the parent first; a few take more (a menu
    # page its title), which the constructor passes on.
    widgets = [x for x in WIDGETS if ('nu_%s_create' % x) in b.funcs
               and b.funcs['nu_%s_create' % x][1][:1] == ['o'] and b.funcs['nu_%s_create' % x][0] == 'o']
    structs = sorted(b.structs)
    w.append('// Struct types.')
    for s in structs:
        w.append('extern const kl_type_t kl_nu_st_%s;' % s)
    w.append('')

    # Hand-written records.
    for cf, rec in sorted(b.hand.items()):
        w.append('extern const kl_nu_function_t %s;' % rec)
    for pyname, rec in b.hand_module:
        w.append('extern const kl_nu_function_t %s;' % rec)
    for pyname, rec in b.exceptions:
        w.append('extern const kl_type_t %s;' % rec)

    # Templates and trampolines need the wrappers of their signatures.
    w.append('// Trampolines, one per callback place.')
    tramp_text = []
    for key, (cbtype, src) in sorted(b.places.items()):
        emit_trampoline(b, tramp_text, key, cbtype, src)
    # Field switches (these may add templates).
    field_text = []
    slot_fns = {}
    for s in structs:
        st = b.structs[s]
        slot_fns[s] = gs.emit_field_switch(field_text, b, s, st['fields'])

    # Wrappers.
    sigs = {}
    for name in sorted(b.funcs):
        if name not in b.hand:
            sigs.setdefault(sig_key(b, name), []).append(name)
    for cbt, t in sorted(b.templates.items()):
        if t:
            sigs.setdefault((t[0], tuple(t[1]), False), [])
    wr = []
    wrapper_of = {}
    for key in sorted(sigs, key=str):
        if key[0] == 'step':
            fn = 'kl_nu_w_step_%d' % key[1]
            wr.append('static kl_value_t %s(size_t, const kl_value_t *, const void *) {' % fn)
            wr.append('    kl_throw_msg(&kl_type_RuntimeError, KL_MSG("this step runs only as part of nuzo.init() '
                      'or nuzo.deinit()"));')
            wr.append('}')
        elif key[0] == 'own':
            name = key[1]
            rk, kinds, names, places, ctypes = b.funcs[name]
            fn = 'kl_nu_w_own_%s' % name[3:]
            checks = []
            for (bp, cp, size) in b.buflen.get(name, ()):
                used = set(re.findall(r'\b[a-z_][a-z0-9_]*\b', cp)) & set(names)
                if bp in names and used:
                    expr = re.sub(r'\b[a-z_][a-z0-9_]*\b',
                                  lambda m: kl_count_term(kinds, names.index(m.group(0))) if m.group(0) in names
                                  else m.group(0), cp)
                    checks.append((names.index(bp), expr, size))
                else:
                    b.warnings.append('buflen %s: no parameter %s or %s' % (name, bp, cp))
            outs = []
            for op in b.outs.get(name, ()):
                if op in names:
                    outs.append(names.index(op))
                else:
                    b.warnings.append('out %s: no parameter %s' % (name, op))
            emit_wrapper(b, wr, fn, rk, kinds, places, checks, names, b.imgsrc_params(name), outs)
        else:
            rk, kinds, ud = key
            fn = 'kl_nu_w_%s__%s%s' % (ident(rk), '_'.join(ident(k) for k in kinds) if kinds else 'v',
                                       '__ud' if ud else '')
            names0 = ['p'] * (len(kinds) - 1) + ['user_data'] if ud else None
            emit_wrapper(b, wr, fn, rk, list(kinds), None, None, names0)
        wrapper_of[key] = fn
        for nm in sigs[key]:
            wrapper_of[nm] = fn
    w.append('// Trampolines and templates, defined below.')
    for key, (cbtype, src) in sorted(b.places.items()):
        ret, params = b.records.callbacks[cbtype]
        w.append('static %s kl_nu_tr_%s(%s);' % (ret.strip(), key,
                 ', '.join(p[0].strip() for p in params) or 'void'))
    for cbt, t in sorted(b.templates.items()):
        if t:
            w.append('extern const kl_nu_function_t kl_nu_tmpl_%s;' % cbt)
    w.append('// Call wrappers, one per C signature.')
    w.extend(wr)
    w.append('')
    w.append('// Callback-type templates.')
    for cbt, t in sorted(b.templates.items()):
        if t:
            w.append('constinit const kl_nu_function_t kl_nu_tmpl_%s = {&kl_nu_function_type, %d, %s, nullptr};'
                     % (cbt, len(t[1]), wrapper_of[(t[0], tuple(t[1]), False)]))
    w.extend(tramp_text)
    w.append('const kl_nu_place_t kl_nu_places[] = {')
    for key in sorted(b.places):
        w.append('    {KLQ_%s, (const void *)&kl_nu_tr_%s},' % (key, key))
    w.append('    {0, nullptr},')
    w.append('};')
    w.append('')
    w.append('// Functions declared by the toolkit but not built yet give null records,')
    w.append('// which the call slot refuses.')
    for name in sorted(b.funcs):
        if name not in b.inline and name not in b.hand:
            w.append('extern __typeof__(%s) %s __attribute__((weak));' % (name, name))
    w.append('// Function records.')
    rec_of = {}
    for name in sorted(b.funcs):
        rk, kinds, names, places, ctypes = b.funcs[name]
        if name in b.hand:
            rec_of[name] = b.hand[name]
            continue
        ftype = 'kl_nu_method_type' if kinds and kinds[0] == 'o' else 'kl_nu_function_type'
        wname, _ = widget_of(name, widgets)
        srec, _ = record_of(b, name, kinds)
        if srec or name in {cf for cf, _, _ in b.also}:
            ftype = 'kl_nu_method_type'
        rec = 'kl_nu_f_' + name[3:]
        w.append('static constinit const kl_nu_function_t %s = {&%s, %d, %s, (const void *)&%s};'
                 % (rec, ftype, len(kinds), wrapper_of[name], name))
        rec_of[name] = rec

    # Placement: widget members, struct members, module functions.
    wmembers = {x: [] for x in widgets}
    smembers = {s: [] for s in structs}
    module_funcs = []
    for name in sorted(b.funcs):
        rk, kinds, names, places, ctypes = b.funcs[name]
        wname, rest = widget_of(name, widgets)
        srec, srest = record_of(b, name, kinds)
        placed = False
        if wname and rest != 'create':
            # A name that begins with two widget names (the longer one
            # extending the shorter) is a member of both, named by the rest
            # after the shorter name.
            shorter = [x for x in widgets if x != wname and wname.startswith(x + '_')]
            if shorter:
                short = max(shorter, key=len)
                rest = name[len('nu_%s_' % short):]
                wmembers[short].append((rest, rec_of[name]))
            wmembers[wname].append((rest, rec_of[name]))
            placed = True
        if srec and srec in smembers:
            smembers[srec].append((srest, rec_of[name]))
            placed = True
        if not placed and not (wname and rest == 'create'):
            module_funcs.append((name[3:], rec_of[name]))

    for cf, tname, mname in b.also:
        if cf in rec_of and tname in smembers and b.funcs[cf][1][:1] == ['r:' + tname]:
            smembers[tname].append((mname, rec_of[cf]))
        else:
            b.warnings.append('also %s: no such function taking a %s first' % (cf, tname))
    for tname, mname, rec in b.extra_members:
        if tname in smembers:
            smembers[tname].append((mname, rec))
        elif tname in wmembers:
            wmembers[tname].append((mname, rec))
        else:
            b.warnings.append('member %s.%s: no such type' % (tname, mname))

    # Enumerations: those named after a widget are members of its type.
    w.append('')
    w.append('// Enumeration types.')
    enum_entries = []
    wenums = {x: [] for x in widgets}
    n_members = 0
    for ename, members in sorted(b.enums.items()):
        tab = 'kl_nu_enum_%s_table' % ename
        w.append('static constinit const kl_hashmap_slot_t %s[] = {' % tab)
        for mname, cname in members:
            w.append('    {kl_qstr_value(KLQ_%s), kl_small((kl_int_t)(%s))},' % (mname, cname))
            n_members += 1
        w.append('};')
        w.append('static constinit const kl_dict_rec_t kl_nu_enum_%s_dict = KL_CONST_DICT_INIT(%s);' % (ename, tab))
        w.append('static KL_TYPE(kl_nu_enum_%s, KLQ_NU_%s, 0, (print, kl_nu_type_print), '
                 '(attribute, kl_nu_generic_attr), (members, &kl_nu_enum_%s_dict));' % (ename, ename, ename))
        wname, rest = widget_of('nu_' + ename.lower() + '_x', widgets)
        if ename in b.enum_places and b.enum_places[ename][0] in wenums:
            wenums[b.enum_places[ename][0]].append((b.enum_places[ename][1], 'kl_nu_enum_' + ename))
        elif wname and ename.lower().startswith(wname + '_') and len(ename) > len(wname) + 1:
            wenums[wname].append((ename[len(wname) + 1:], 'kl_nu_enum_' + ename))
        else:
            enum_entries.append((ename, 'kl_nu_enum_' + ename))

    for mname, tname, members, kind in b.macro_enums:
        have = [m for m in members if 'NU_%s_%s' % (mname, m) in b.macros]
        if not have:
            continue
        if kind == 'str':
            for m in have:
                w.append('static constinit const kl_heapstr_t kl_nu_mstr_%s_%s = {{&kl_type_str}, 0, '
                         'sizeof(NU_%s_%s) - 1, (const uint8_t *)NU_%s_%s};' % (mname, m, mname, m, mname, m))
        w.append('static constinit const kl_hashmap_slot_t kl_nu_menum_%s_table[] = {' % mname)
        for m in have:
            if kind == 'str':
                w.append('    KL_MEMBER(KLQ_%s, kl_nu_mstr_%s_%s),' % (m, mname, m))
            else:
                w.append('    {kl_qstr_value(KLQ_%s), kl_small((kl_int_t)(NU_%s_%s))},' % (m, mname, m))
            n_members += 1
        w.append('};')
        w.append('static constinit const kl_dict_rec_t kl_nu_menum_%s_dict = KL_CONST_DICT_INIT(kl_nu_menum_%s_table);'
                 % (mname, mname))
        w.append('static KL_TYPE(kl_nu_menum_%s, KLQ_%s, 0, (print, kl_nu_type_print), '
                 '(attribute, kl_nu_generic_attr), (members, &kl_nu_menum_%s_dict));' % (mname, tname, mname))
        enum_entries.append((mname, 'kl_nu_menum_' + mname))
        b.n_macro_enums += 1
    w.append('')
    w.extend(field_text)
    w.append('')
    for s in structs:
        st = b.structs[s]
        tab = 'kl_nu_sm_%s_table' % s
        mem = []
        if st['complete']:
            mem.append('    {kl_qstr_value(KLQ___SIZE__), kl_small((kl_int_t)sizeof(%s))},' % s)
        # The class method in each type, so that it is bound to that type.
        mem.append('    KL_MEMBER(KLQ___cast__, kl_nu_struct_cast_obj),')
        seen = set()
        for rest, rec in smembers[s]:
            if rest not in seen:
                seen.add(rest)
                mem.append('    KL_MEMBER(KLQ_%s, %s),' % (rest, rec))
        if mem:
            w.append('static constinit const kl_hashmap_slot_t %s[] = {' % tab)
            w.extend(mem)
            w.append('};')
            w.append('static constinit const kl_dict_rec_t kl_nu_sm_%s_dict = KL_CONST_DICT_INIT(%s);' % (s, tab))
            members = ', (members, &kl_nu_sm_%s_dict)' % s
        else:
            members = ''
        w.append('KL_TYPE(kl_nu_st_%s, KLQ_%s, 0, (construct, kl_nu_struct_make_new), (print, kl_nu_type_print), '
                 '(binary, kl_nu_data_binary), (attribute, %s), (subscript, kl_nu_struct_subscr), '
                 '(get_buffer, kl_nu_data_get_buffer), (base, &kl_nu_Struct_type)%s);'
                 % (s, s, slot_fns[s], members))

    # Widget types.
    w.append('')
    w.append('// Widget types.')
    for x in widgets:
        w.append('extern const kl_type_t kl_nu_wt_%s;' % x)
    for x in widgets:
        create = rec_of['nu_%s_create' % x]
        w.append('static kl_value_t kl_nu_wt_%s_make_new(const kl_type_t *type, size_t n_args, size_t n_kw, '
                 'const kl_value_t *args) {' % x)
        w.append('    return kl_nu_widget_make_new(&%s, type, n_args, n_kw, args);' % create)
        w.append('}')
        mem = []
        seen = set()
        for rest, rec in wmembers[x] + wenums[x]:
            if rest not in seen:
                seen.add(rest)
                mem.append('    KL_MEMBER(KLQ_%s, %s),' % (rest, rec))
        mem.append('    KL_MEMBER(KLQ___cast__, kl_nu_widget_cast_obj),')
        members = ''
        if mem:
            w.append('static constinit const kl_hashmap_slot_t kl_nu_wm_%s_table[] = {' % x)
            w.extend(mem)
            w.append('};')
            w.append('static constinit const kl_dict_rec_t kl_nu_wm_%s_dict = KL_CONST_DICT_INIT(kl_nu_wm_%s_table);'
                     % (x, x))
            members = ', (members, &kl_nu_wm_%s_dict)' % x
        base = '' if x == 'obj' else ', (base, &kl_nu_wt_obj)'
        w.append('KL_TYPE(kl_nu_wt_%s, KLQ_%s, 0, (construct, kl_nu_wt_%s_make_new), (print, kl_nu_type_print), '
                 '(binary, kl_nu_widget_binary_op), (attribute, kl_nu_generic_attr), '
                 '(get_buffer, kl_nu_widget_get_buffer)%s%s);' % (x, x, x, base, members))
    classes = []
    for c in b.classes:
        if c not in classes:
            classes.append(c)
    w.append('const kl_nu_class_map_entry_t kl_nu_class_map[] = {')
    for x in widgets:
        if x in classes:
            w.append('    {&nu_%s_class, &kl_nu_wt_%s},' % (x, x))
    w.append('    {nullptr, nullptr},')
    w.append('};')
    if 'obj' in widgets:
        w.append('const kl_type_t *const kl_nu_obj_type = &kl_nu_wt_obj;')

    # Constant references over the class records.
    cref = []
    if 'nu_obj_class_t' in b.structs:
        for c in classes:
            w.append('static constinit const kl_nu_struct_ref_t kl_nu_cr_%s_class = {&kl_nu_st_nu_obj_class_t, '
                     '(void *)&nu_%s_class};' % (c, c))
            cref.append(('%s_class' % c, 'kl_nu_cr_%s_class' % c))
    cref.append(('_nesting', 'kl_nu_nesting_ref'))
    for name, rec, addr in b.const_refs:
        if rec not in b.structs:
            b.warnings.append('constref %s: no struct type %s' % (name, rec))
            continue
        # Not constinit: an address inside the root section is formed by a
        # cast, which the compiler still resolves when linking.
        w.append('static const kl_nu_struct_ref_t kl_nu_cref_%s = {&kl_nu_st_%s, (void *)(%s)};' % (name, rec, addr))
        cref.append((name, 'kl_nu_cref_' + name))

    w.append('')
    w.append('// The module table.')
    w.append('static constinit const kl_hashmap_slot_t kl_module_nuzo_table[] = {')
    w.append('    {kl_qstr_value(KLQ___name__), kl_qstr_value(KLQ_nuzo)},')
    names = set()
    placed_names = {n for n, _ in module_funcs}
    aliases = [(a, rec_of[c]) for a, c in b.aliases if c in rec_of and a not in placed_names]
    struct_entries = []
    for s in structs:
        struct_entries.append((gs.record_pyname(s), 'kl_nu_st_' + s))
    for a, t in b.aliases_t.items():
        if t in b.structs and a not in b.skip_struct:
            struct_entries.append((gs.record_pyname(a), 'kl_nu_st_' + t))
    widget_entries = [(x, 'kl_nu_wt_' + x) for x in widgets]
    # Each entry by its kind, for the counts; a name is taken once.
    kinds_of_entries = [('functions', module_funcs + aliases + b.hand_module), ('enums', enum_entries),
                        ('struct_names', struct_entries), ('widgets', widget_entries),
                        ('exceptions', b.exceptions), ('constrefs', cref)]
    entry_counts = {'name': 1}
    for kind, entries in kinds_of_entries:
        entry_counts[kind] = 0
        for pyname, rec in entries:
            if pyname in names:
                continue
            names.add(pyname)
            entry_counts[kind] += 1
            w.append('    KL_MEMBER(KLQ_%s, %s),' % (pyname, rec))
    entry_counts['ints'] = 0
    for c in b.consts:
        if 'NU_' + c in b.macros and c not in names:
            names.add(c)
            entry_counts['ints'] += 1
            w.append('    {kl_qstr_value(KLQ_%s), kl_small((kl_int_t)(NU_%s))},' % (c, c))
    w.append('};')
    w.append('extern const kl_module_t kl_module_nuzo;')
    w.append('KL_MODULE(kl_module_nuzo, kl_module_nuzo_table);')
    w.append('')
    counts = part_counts(b, sigs, rec_of, module_funcs + aliases + b.hand_module, wmembers, smembers, widgets,
                         enum_entries, wenums, entry_counts, structs)
    counts.update({
        'enum_members': n_members,
        'fields': sum(len(b.structs[s]['fields']) for s in structs),
        'fields_skipped': b.fields_skipped,
        'skipped': len(b.skipped),
    })
    w.append('// Counts: ' + ', '.join('%s %d' % kv for kv in counts.items()))
    return '\n'.join(w) + '\n', counts


def load(annotations, paths, exclude=()):
    b = Binding()
    b.read_annotations(annotations)
    b.skip_struct |= set(exclude)
    b.records.read(gs.AUX_RECORDS)
    headers = []
    for h in sorted(paths):
        try:
            b.read_text(open(h, encoding='utf-8').read())
        except (OSError, UnicodeDecodeError) as e:
            b.warnings.append('%s: unreadable (%s)' % (h, e))
            continue
        m = re.search(r'(toolkit/.*)$', h)
        headers.append(m.group(1) if m else h)
    # Declarations made by list macros, whose lists may sit in other headers.
    b.read_text(expand_lists('\n'.join(b.texts)))
    b.resolve_list_enums()
    b.build_structs()
    b.build_fields()
    b.build_funcs()
    return b, headers


def main(argv):
    out, counts_path, annotations = argv[1], argv[2], argv[3]
    b, headers = load(annotations, argv[4:])
    # Records that nothing offered reaches are left out, and the binding is
    # built again without them (their fields' callbacks with them).
    unused = set(b.structs) - b.offered()
    if unused:
        b, headers = load(annotations, argv[4:], unused)
    text, counts = emit(b, headers)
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
