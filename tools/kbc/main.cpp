// The build tool: compiles Python sources with the project's own compiler
// and writes them as a .kbc file or as the frozen-module tables of an
// executable (C++ source).
//
//   kelbo-kbc [--name NAME] -o OUT.kbc SOURCE.py
//       NAME (default: SOURCE as given) is the source name the file records
//       for tracebacks and __file__.
//   kelbo-kbc --frozen OUT.cpp DIR
//       every .py file under DIR, named by its path relative to DIR.
//
// Exit status 0 on success; 1 with the error's traceback on standard error.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "core/exc.h"
#include "core/gc.h"
#include "core/nlr.h"
#include "core/print.h"
#include "core/qstr.h"
#include "port/port.h"
#include "tools/kbc/kbc_write.h"

namespace {

// Whole files in malloc memory: they hold no heap pointers.
char *read_file(const char *path, size_t *len) {
    FILE *f = fopen(path, "rb");
    if (f == nullptr) return nullptr;
    size_t alloc = 4096, n = 0;
    char *buf = static_cast<char *>(malloc(alloc));
    for (size_t got; buf != nullptr && (got = fread(buf + n, 1, alloc - n, f)) > 0;) {
        n += got;
        if (n == alloc) {
            alloc *= 2;
            char *bigger = static_cast<char *>(realloc(buf, alloc));
            if (bigger == nullptr) free(buf);
            buf = bigger;
        }
    }
    bool failed = ferror(f) != 0;
    fclose(f);
    if (failed || buf == nullptr) {
        free(buf);
        return nullptr;
    }
    *len = n;
    return buf;
}

// Written next to the target first and renamed over it: a failed run never
// leaves half a file behind.
bool write_file(const char *path, const char *data, size_t len) {
    size_t plen = strlen(path);
    char *tmp = static_cast<char *>(malloc(plen + 5));
    if (tmp == nullptr) return false;
    memcpy(tmp, path, plen);
    memcpy(tmp + plen, ".tmp", 5);
    FILE *f = fopen(tmp, "wb");
    bool ok = f != nullptr && fwrite(data, 1, len, f) == len;
    if (f != nullptr && fclose(f) != 0) ok = false;
    ok = ok && rename(tmp, path) == 0;
    if (!ok) unlink(tmp);
    free(tmp);
    return ok;
}

struct source_list_t {
    kl_frozen_source_t *items;
    size_t len, alloc;
};

bool add_source(source_list_t *list, const char *path, const char *name) {
    size_t len;
    char *text = read_file(path, &len);
    if (text == nullptr) {
        fprintf(stderr, "kelbo-kbc: cannot read %s\n", path);
        return false;
    }
    if (list->len == list->alloc) {
        list->alloc = list->alloc ? list->alloc * 2 : 16;
        list->items = static_cast<kl_frozen_source_t *>(realloc(list->items, list->alloc * sizeof(kl_frozen_source_t)));
        if (list->items == nullptr) return false;
    }
    list->items[list->len++] = {strdup(name), text, len};
    return true;
}

// Every .py file under dir, in name order so the output is reproducible.
bool collect(source_list_t *list, const char *root, const char *rel) {
    char dir[4096];
    snprintf(dir, sizeof dir, "%s%s%s", root, *rel ? "/" : "", rel);
    struct dirent **entries;
    int n = scandir(dir, &entries, nullptr, alphasort);
    if (n < 0) return true;   // no directory: nothing to freeze
    bool ok = true;
    for (int i = 0; i < n; i++) {
        const char *e = entries[i]->d_name;
        char sub[4096], path[8192];
        int n_sub = snprintf(sub, sizeof sub, "%s%s%s", rel, *rel ? "/" : "", e);
        snprintf(path, sizeof path, "%s/%s", root, sub);
        struct stat st;
        if (ok && e[0] != '.' && n_sub < (int)sizeof sub && stat(path, &st) == 0) {
            size_t elen = strlen(e);
            if (S_ISDIR(st.st_mode)) ok = collect(list, root, sub);
            else if (elen > 3 && strcmp(e + elen - 3, ".py") == 0) ok = add_source(list, path, sub);
        }
        free(entries[i]);
    }
    free(entries);
    return ok;
}

// Compiles and writes into out; false (after printing the traceback) when
// that raised.
bool write_all(kl_strbuf_t *out, const source_list_t *list, bool frozen) {
    kl_guard_t guard;
    if (kl_guard_push(&guard) != 0) {
        kl_exc_print_trace(&kl_port_error_printer, guard.value);
        return false;
    }
    kl_strbuf_init(out, 4096);
    if (frozen) {
        kl_frozen_write_tables(out, list->items, list->len);
    } else {
        const kl_frozen_source_t *src = &list->items[0];
        kl_kbc_write_source(out, kl_qstr_intern_cstr(src->name), src->text, src->len);
    }
    kl_guard_pop();
    return true;
}

void free_sources(source_list_t *list) {
    for (size_t i = 0; i < list->len; i++) {
        free(const_cast<char *>(list->items[i].name));
        free(const_cast<char *>(list->items[i].text));
    }
    free(list->items);
    *list = {};
}

int usage() {
    fprintf(stderr, "usage: kelbo-kbc [--name NAME] -o OUT.kbc SOURCE.py\n       kelbo-kbc --frozen OUT.cpp DIR\n");
    return 2;
}

}  // namespace

// Everything that holds heap pointers runs below main's frame, inside the
// stack range the collector scans (marked in main).
__attribute__((noinline)) int run(int argc, char **argv) {
    const char *out_path = nullptr, *name = nullptr, *frozen_out = nullptr, *input = nullptr;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "-o") == 0 && i + 1 < argc) out_path = argv[++i];
        else if (strcmp(argv[i], "--name") == 0 && i + 1 < argc) name = argv[++i];
        else if (strcmp(argv[i], "--frozen") == 0 && i + 1 < argc) frozen_out = argv[++i];
        else if (argv[i][0] != '-' && input == nullptr) input = argv[i];
        else return usage();
    }
    if (input == nullptr || (out_path == nullptr) == (frozen_out == nullptr)) return usage();
    kl_runtime_init();
    source_list_t list = {};
    bool ok = frozen_out != nullptr ? collect(&list, input, "") : add_source(&list, input, name != nullptr ? name : input);
    kl_strbuf_t out;
    ok = ok && write_all(&out, &list, frozen_out != nullptr);
    free_sources(&list);
    if (!ok) return 1;
    const char *target = frozen_out != nullptr ? frozen_out : out_path;
    if (!write_file(target, out.buf, out.len)) {
        fprintf(stderr, "kelbo-kbc: cannot write %s\n", target);
        return 1;
    }
    return 0;
}

int main(int argc, char **argv) {
    kl_threads_setup();
    int top;
    kl_cstack_mark(&top);
    size_t heap_size = (size_t)64 << 20;
    void *heap = malloc(heap_size);
    if (heap == nullptr) return 1;
    kl_heap_init(heap, static_cast<char *>(heap) + heap_size);
    return run(argc, argv);
}
