// The interpreter's global state: the main thread's record, the collector's
// root section and the bookkeeping that is not a root.
#pragma once

#include "kelbo.h"

constexpr size_t KL_ROOT_WORDS = 408;
// Entries of the wide slot-hint table (see map.cpp).
constexpr size_t KL_WIDE_SLOT_HINTS = 4096;
constexpr size_t KL_SCHED_QUEUE_LEN = 128;
constexpr size_t KL_HISTORY_LEN = 50;

// Global root words, directly after the main thread's six root words. Only
// words in this record (and in the main thread's roots before it) keep heap
// blocks alive; every static heap pointer of the runtime lives here.
struct kl_global_roots_t {
    void *qstr_newest_pool;                 // newest interned-string pool
    kl_exception_t emergency_exc;           // exception used when the heap is full
    kl_exception_t kbd_interrupt;           // raised by Ctrl-C
    uint8_t emergency_buf[256];             // traceback, args tuple, str, text
    kl_value_t loaded_modules;              // dict: name -> module
    kl_value_t main_module_dict;            // dict of __main__
    kl_value_t builtins_override;           // dict or null
    kl_value_t sys_path;                    // sys.path, sys.ps1, sys.ps2 in this order
    kl_value_t sys_ps1;
    kl_value_t sys_ps2;
    kl_list_rec_t sys_argv;                 // sys.argv, set up in place
    kl_value_t sys_exitfunc;                // sys.atexit function
    kl_value_t sched_queue[KL_SCHED_QUEUE_LEN * 2];  // (callable, argument) ring
    kl_value_t mount_table;                 // head of the mount list
    kl_value_t mount_cur;                   // current-directory mount
    kl_value_t toolkit_state;               // the toolkit's global record
    kl_value_t toolkit_fonts[24];           // the toolkit's built-in font records (scripts may change them)
    kl_value_t thread_list;                 // records of _thread threads
    kl_value_t exec_regions;                // executable memory regions
    kl_value_t history[KL_HISTORY_LEN];     // line-editor history, newest first
    kl_value_t vm_cur_exc;                  // exception being handled (sys.exc_info)
    kl_value_t asyncio_context;             // _asyncio: the scheduler's namespace dict
    kl_value_t sdl_displays;                // block of the initialised SDL display buses, in order
    kl_value_t frame_cache[4];              // freed heap frames kept for the next calls (vm.cpp)
};
constexpr size_t KL_GLOBAL_ROOT_USED = sizeof(kl_global_roots_t) / sizeof(kl_value_t);
static_assert(sizeof(kl_global_roots_t) % sizeof(kl_value_t) == 0);
static_assert(6 + KL_GLOBAL_ROOT_USED <= KL_ROOT_WORDS);

struct kl_runtime_state_t {
    kl_thread_ctx_t main_thread;            // its last six words start the roots
    kl_global_roots_t roots;
    kl_value_t roots_spare[KL_ROOT_WORDS - 6 - KL_GLOBAL_ROOT_USED];  // room for later roots

    // Not roots.
    uint8_t map_hint[128];                  // slot-hint cache of the hash maps
    uint32_t wide_slot_hint[KL_WIDE_SLOT_HINTS];  // whole slot indexes of cheaply hashed keys (map.cpp)
    struct {                                // the last str object a map search missed (map.cpp)
        uintptr_t map, key, table;          // compared only: they keep nothing alive
        size_t changes, epoch, slot;
    } map_miss;
    struct {                                // member-table sizes of new instances (class.cpp)
        uintptr_t cls[8];                   // compared only: they keep nothing alive
        uint8_t alloc[8];
    } inst_size;
    struct {                                // the text a local grows in place (str.cpp)
        uintptr_t text;                     // compared only: the record, or 0
        size_t room;                        // bytes its text may take
    } grow;
    struct kl_text_pos_t {                  // long texts' character counts (str.cpp)
        uintptr_t text;                     // compared only: the record, or 0
        size_t count;                       // its characters
        size_t index, offset;               // the last character looked up and its byte offset
    } text_pos[2];
    char *qstr_chunk;                       // current text chunk of run-time pools
    size_t qstr_chunk_alloc;
    size_t qstr_chunk_used;
    uint8_t default_emitter;                // 0 none chosen, 1 bytecode, 2 native, 3 viper
    size_t opt_level;
    size_t verbosity;
    kl_heapstr_t sys_executable;            // text in a static buffer of the port
    int16_t sched_state;                    // 1 idle, 0 pending, < 0 locked (depth)
    uint8_t sched_count;                    // entries queued
    uint8_t sched_head;                     // index of the oldest entry
};
static_assert(offsetof(kl_runtime_state_t, roots) ==
              offsetof(kl_runtime_state_t, main_thread) + sizeof(kl_thread_ctx_t));
static_assert(offsetof(kl_runtime_state_t, roots_spare) + sizeof(kl_value_t) * 0 -
                  offsetof(kl_runtime_state_t, main_thread.locals) ==
              (6 + KL_GLOBAL_ROOT_USED) * sizeof(kl_value_t));

extern kl_runtime_state_t kl_state;

// The root section: KL_ROOT_WORDS words from the main thread's locals on.
inline kl_value_t *kl_root_section() { return &kl_state.main_thread.locals; }
