"""Records of the nuzo binding generator (used by tools/gen_nuzo.py).

Reads the toolkit's record definitions and callback typedefs, gives every
field its kind, and writes the struct types with their field switches, the
callback trampolines and the callback-type templates.

Field kinds (the read and write of each are in binding/nu_struct.cpp and the
switch emitted here):
  int        integer or enumeration (bit fields keep their width)
  bool       C boolean
  nested     record of a modelled type held by value (aliased on read)
  rec        pointer to a record of a modelled type
  obj        pointer to a toolkit object
  str        C string
  ints       pointer to integers (a C_Array on read)
  iarray     fixed array of integers (a list on read)
  rarray     fixed array of modelled records
  cb         callback that scripts may set (stored in the record's callbacks
             dict under <record>_<field>)
  cbptr      callback that only takes a C function pointer
  ptr        any other pointer (a Blob on read)
Fields of other types are skipped and counted.
"""
import re

SCALAR_WORDS = ('bool', 'int', 'char', 'short', 'long', 'unsigned', 'signed', 'size_t')

# The binding's own records, read like a header.
AUX_RECORDS = """
typedef union {
    int32_t int_val;
    uint32_t uint_val;
    void *ptr_val;
    char *str_val;
} C_Pointer;
typedef struct {
    int32_t value;
} _nu_kl_int_wrapper;
"""

STRUCT_RE = re.compile(
    r'\b(?:typedef\s+)?(?P<what>struct|union)\s*(?P<tag>[A-Za-z_][A-Za-z0-9_]*)?\s*\{')
CB_TYPEDEF_RE = re.compile(
    r'\btypedef\s+(?P<ret>[A-Za-z_][A-Za-z0-9_ \t\*]*?)\s*\(\s*\*\s*(?P<name>nu_[A-Za-z0-9_]+)\s*\)'
    r'\s*\((?P<params>[^()]*)\)\s*;')
OPAQUE_RE = re.compile(r'\btypedef\s+(?:struct|union)\s+([A-Za-z_][A-Za-z0-9_]*)\s+(nu_[A-Za-z0-9_]+)\s*;')


def parse_params(p):
    """[(C type, name)] of a parameter list; None when it is not read."""
    params = []
    p = p.strip()
    if p in ('', 'void'):
        return params
    for part in p.split(','):
        pm = re.match(r'(.*?)([A-Za-z_][A-Za-z0-9_]*)\s*$', part.strip())
        if not pm:
            return None
        if not pm.group(1).strip() or pm.group(1).strip() in ('unsigned', 'signed', 'struct', 'enum'):
            params.append((part.strip(), 'p%d' % len(params)))
        else:
            params.append((pm.group(1), pm.group(2)))
    return params


def record_pyname(cname):
    return cname[3:] if cname.startswith('nu_') else cname


def balanced(text, start, opener, closer):
    """After an opener just before start: the index past its closer and the
    pieces between them split at the commas of the outer level."""
    depth, i, cur, pieces = 1, start, '', []
    while i < len(text):
        c = text[i]
        i += 1
        if c == opener:
            depth += 1
        elif c == closer:
            depth -= 1
            if depth == 0:
                break
        if c == ',' and depth == 1:
            pieces.append(cur.strip())
            cur = ''
        else:
            cur += c
    pieces.append(cur.strip())
    return i, pieces


class Records:
    def __init__(self):
        self.defs = {}          # C name -> list of raw field declarations
        self.kinds = {}         # C name -> 'struct' / 'union'
        self.declared = set()   # every record name seen (complete or not)
        self.order = []
        self.callbacks = {}     # typedef name -> (ret C type, [(C type, name)])

    def read(self, text):
        for m in OPAQUE_RE.finditer(text):
            self.declared.add(m.group(2))
        for m in CB_TYPEDEF_RE.finditer(text):
            params = parse_params(m.group('params'))
            if params is not None:
                self.callbacks[m.group('name')] = (m.group('ret'), params)
        pos = 0
        while True:
            m = STRUCT_RE.search(text, pos)
            if not m:
                break
            end = balanced(text, m.end(), '{', '}')[0]
            body = text[m.end():end - 1]
            after = re.match(r'\s*([A-Za-z_][A-Za-z0-9_]*)?\s*;', text[end:])
            name = None
            if m.group(0).startswith('typedef') and after and after.group(1):
                name = after.group(1)
            elif m.group('tag') and after and not after.group(1):
                name = m.group('tag')
            pos = end
            if not name or not (name.startswith(('nu_', '_nu_', 'gf_')) or name == 'C_Pointer'):
                continue
            if name in self.defs:
                continue
            self.defs[name] = self.split_fields(body)
            self.kinds[name] = m.group('what')
            self.declared.add(name)
            self.order.append(name)

    @staticmethod
    def split_fields(body):
        out = []
        depth = 0
        cur = ''
        for c in body:
            if c == '{':
                depth += 1
            elif c == '}':
                depth -= 1
            if c == ';' and depth == 0:
                out.append(cur.strip())
                cur = ''
            else:
                cur += c
        return [f for f in out if f]


def parse_field(decl):
    """[(C type, name, bits or None, array length text or None)] of one
    declaration; None when its shape is not read here."""
    if '{' in decl or 'operator' in decl:
        return None
    decl = re.sub(r'\bvolatile\b', '', decl).strip()
    decl = re.sub(r'^(const\s+)?(unsigned|signed)\s+(?!int\b|char\b|short\b|long\b)', r'\1\2 int ', decl)
    fm = re.match(r'(?P<ret>.*?)\(\s*\*\s*(?P<name>[A-Za-z_][A-Za-z0-9_]*)\s*\)\s*\((?P<params>[^()]*)\)$',
                  decl, re.S)
    if fm:
        return [('fnptr', fm.group('name'), None, (fm.group('ret'), fm.group('params')))]
    if re.search(r'\(\s*\*', decl):
        return None
    m = re.match(r'(?P<type>(?:const\s+)?(?:struct\s+|enum\s+|unsigned\s+|signed\s+)?[A-Za-z_][A-Za-z0-9_]*'
                 r'(?:\s+(?:int|long|char|short)\b)?(?:\s*const\b)?)\s*(?P<rest>.*)$', decl, re.S)
    if not m:
        return None
    base = m.group('type')
    out = []
    for part in m.group('rest').split(','):
        pm = re.match(r'\s*(?P<stars>[\*\s]*(?:const\b\s*)?)(?P<name>[A-Za-z_][A-Za-z0-9_]*)\s*'
                      r'(?:\[(?P<n>[^\]]+)\])?\s*(?::\s*(?P<bits>\d+))?\s*$', part)
        if not pm:
            return None
        stars = pm.group('stars').replace(' ', '')
        const_ptr = stars.endswith('const')
        stars = stars.replace('const', '')
        out.append((base + ' ' + stars + (' const' if const_ptr else ''), pm.group('name'),
                    int(pm.group('bits')) if pm.group('bits') else None, pm.group('n')))
    return out


class FieldKinds:
    """Gives each field its kind against what the binding models."""

    def __init__(self, binding, records):
        self.b = binding
        self.r = records

    def modelled(self, cname):
        return cname in self.b.structs

    def kind_of(self, rec, ctype, fname, bits, alen):
        const_ptr = ctype.endswith(' const')
        ctype = ctype[:-len(' const')] if const_ptr else ctype
        t = ctype.replace('struct ', '').replace('enum ', '')
        t = re.sub(r'\bconst\b', '', t)
        stars = t.count('*')
        base = self.b.rec_name(re.sub(r'\s+', ' ', t.replace('*', '')).strip())
        ro = const_ptr
        if alen is not None:
            if stars:
                return None
            if self.b.kind(base) in self.b.INT_KINDS:
                return ('iarray', None, ro)
            if self.modelled(base) and self.b.structs[base]['complete']:
                return ('rarray', base, ro)
            return None
        if stars == 0:
            k = self.b.kind(base)
            if k == 'b':
                return ('int', None, ro) if bits else ('bool', None, ro)
            if k in self.b.INT_KINDS:
                return ('int', None, ro)
            if base in self.r.callbacks:
                cb = self.b.callback_place_for_field(rec, base, fname)
                return ('cb', cb, ro) if cb else ('cbptr', base, ro)
            if self.modelled(base) and self.b.structs[base]['complete']:
                return ('nested', base, ro)
            return None
        if stars == 1:
            if base == 'nu_obj_t':
                return ('obj', None, ro)
            if base in ('char',):
                return ('str', None, ro)
            if self.b.kind(base) in self.b.INT_KINDS and base not in ('bool',):
                return ('ints', None, ro)
            if self.modelled(base):
                return ('rec', base, ro)
            if base == 'void' or base in self.r.declared or base.startswith('nu_'):
                return ('ptr', None, ro)
            return None
        return ('ptr', None, ro)


def int_read(expr, bits):
    if bits:
        return 'kl_int_from_uword((kl_uint_t)(%s) & 0x%xu)' % (expr, (1 << bits) - 1)
    return 'kl_nu_int_get(%s)' % expr


def emit_field_switch(w, b, cname, fields):
    """The attribute slot of one record type: a switch on the name."""
    fn = 'kl_nu_sa_' + cname
    w.append('static void %s(kl_value_t self, kl_qstr_t attr, kl_value_t *dest) {' % fn)
    if not fields:
        w.append('    if (dest[0] == KL_NULL) kl_nu_generic_attr(self, attr, dest);')
        w.append('}')
        return fn
    w.append('    %s *r = (%s *)kl_ptr<kl_nu_struct_ref_t>(self)->data;' % (cname, cname))
    w.append('    if (dest[0] == KL_NULL) {')
    w.append('        switch (attr) {')
    for (fname, kind, extra, ro, bits) in fields:
        f = 'r->' + fname
        if kind == 'int':
            e = int_read(f, bits)
        elif kind == 'bool':
            e = 'kl_bool(%s)' % f
        elif kind == 'nested':
            e = 'kl_nu_struct_wrap(&kl_nu_st_%s, &%s)' % (extra, f)
        elif kind == 'rec':
            e = 'kl_nu_struct_wrap(&kl_nu_st_%s, %s)' % (extra, f)
        elif kind == 'obj':
            e = 'kl_nu_obj_to_wrapper((nu_obj_t *)%s)' % f
        elif kind == 'str':
            e = 'kl_nu_str_from_c(%s)' % f
        elif kind == 'ints':
            e = 'kl_nu_c_array_from_pointer(%s, sizeof *%s, kl_nu_points_to_signed(%s))' % (f, f, f)
        elif kind == 'iarray':
            e = 'kl_nu_ints_to_list(%s, sizeof %s / sizeof %s[0], sizeof %s[0], kl_nu_is_signed(%s[0]))' % (
                f, f, f, f, f)
        elif kind == 'rarray':
            e = 'kl_nu_recs_to_list(&kl_nu_st_%s, %s, sizeof %s / sizeof %s[0], sizeof %s[0])' % (
                extra, f, f, f, f)
        elif kind == 'cb':
            tramp, key, tmpl = extra
            e = 'kl_nu_callback_field_get(%s, (const void *)%s, (const void *)&%s, KLQ_%s, r->user_data)' % (
                tmpl, f, tramp, key)
        elif kind == 'cbptr':
            tmpl = b.template_ref(extra) if extra else 'nullptr'
            e = 'kl_nu_callback_field_get(%s, (const void *)%s, nullptr, 0, nullptr)' % (tmpl, f)
        else:
            e = 'kl_nu_blob_wrap((const void *)%s)' % f
        w.append('            case KLQ_%s: dest[0] = %s; return;' % (fname, e))
    w.append('            default: kl_nu_generic_attr(self, attr, dest); return;')
    w.append('        }')
    w.append('    }')
    w.append('    if (dest[0] != KL_MARK || dest[1] == KL_NULL) return;')
    w.append('    kl_value_t v = dest[1];')
    w.append('    switch (attr) {')
    for (fname, kind, extra, ro, bits) in fields:
        if ro:
            continue
        f = 'r->' + fname
        if kind == 'int':
            s = '%s = (decltype(%s))kl_value_to_int(v);' % (f, f)
        elif kind == 'bool':
            s = '%s = kl_value_truth(v);' % f
        elif kind == 'nested':
            s = 'kl_nu_struct_copy_in(v, &kl_nu_st_%s, &%s, sizeof %s);' % (extra, f, f)
        elif kind == 'rec':
            s = '%s = (decltype(%s))kl_nu_struct_data_of(v, &kl_nu_st_%s);' % (f, f, extra)
        elif kind == 'obj':
            s = '%s = (decltype(%s))kl_nu_wrapper_to_obj(v);' % (f, f)
        elif kind == 'str':
            s = '%s = (decltype(%s))kl_nu_str_to_c(v);' % (f, f)
        elif kind == 'ints':
            s = '%s = (decltype(%s))kl_nu_sequence_to_c_array(v, sizeof *%s);' % (f, f, f)
        elif kind == 'iarray':
            s = 'kl_nu_list_to_ints(v, %s, sizeof %s / sizeof %s[0], sizeof %s[0]);' % (f, f, f, f)
        elif kind == 'rarray':
            s = 'kl_nu_list_to_recs(v, &kl_nu_st_%s, %s, sizeof %s / sizeof %s[0], sizeof %s[0]);' % (
                extra, f, f, f, f)
        elif kind == 'cb':
            tramp, key, tmpl = extra
            s = '%s = (decltype(%s))kl_nu_register_callback(v, (const void *)&%s, KLQ_%s, (void **)&r->user_data);' % (
                f, f, tramp, key)
        else:
            s = '%s = (decltype(%s))kl_nu_value_to_pointer(v);' % (f, f)
        w.append('        case KLQ_%s: kl_nu_check_writable(self); %s break;' % (fname, s))
    w.append('        default: return;')
    w.append('    }')
    w.append('    dest[0] = KL_NULL;')
    w.append('}')
    return fn
