// The select module: poll objects waiting on host descriptors and on stream
// objects without one. Descriptors go to the host's poll; stream objects are
// asked through their protocol's poll request, which turns the wait into a
// loop of 1-millisecond host waits. Pending events run between passes.
#include <cerrno>
#include <poll.h>

#include "core/containers.h"
#include "core/exc.h"
#include "core/func.h"
#include "core/gc.h"
#include "core/map.h"
#include "core/module.h"
#include "core/msg.h"
#include "core/obj.h"
#include "core/qstr.h"
#include "core/runtime.h"
#include "core/stream.h"
#include "port/port.h"
#include "port/vfs.h"

// A 4-byte descriptor and two 2-byte masks, which is why masks are held as uint16_t and cast to
// and from short.
static_assert(sizeof(struct pollfd) == 8);

// One registered object. Records of objects with a descriptor point at their
// pollfd slot; the others keep their events here.
struct kl_poll_entry_t {
    kl_value_t obj;
    kl_stream_ioctl_fn ioctl;   // null for descriptor objects
    // Points into the fds array of the poll object, so it has to be adjusted whenever that array
    // moves.
    struct pollfd *slot;        // null for objects without a descriptor
    // Current only for streams without a descriptor; for the others, later mask changes go to the
    // slot alone.
    uint16_t events;
    uint16_t revents;
};

// The counts keep fds_used <= fds_len <= fds_alloc. fds_len also covers freed slots, whose fd is
// -1, while fds_used counts the occupied ones. Registered objects beyond fds_used are therefore
// streams without a descriptor.
struct kl_poll_obj_t {
    kl_objhead_t base;
    kl_hashmap_t entries;       // object -> kl_poll_entry_t
    uint16_t fds_alloc;
    uint16_t fds_len;
    uint16_t fds_used;
    struct pollfd *fds;
    kl_value_t *owners;         // per pollfd slot its object (null when freed)
    // Results that ipoll still has to hand out; iter_index is the next position to look at in the
    // table of entries.
    uint16_t iter_count;
    uint16_t iter_index;
    int32_t flags;
    kl_value_t ret_tuple;
};

// The slot counts are 16 bits wide, and so are the counts of objects to
// report.
constexpr size_t KL_POLL_MAX = 0xffff;
constexpr size_t KL_POLL_GROW = 4;

extern const kl_type_t kl_type_poll;

static kl_poll_obj_t *kl_poll_rec(kl_value_t v) { return kl_ptr<kl_poll_obj_t>(v); }

// Never-used and removed table positions both give null, so callers can walk the whole table by
// index and skip the gaps.
static kl_poll_entry_t *kl_poll_entry_at(kl_poll_obj_t *p, size_t i) {
    kl_hashmap_slot_t *s = &p->entries.table[i];
    if (s->key == KL_NULL || s->key == KL_MARK) return nullptr;
    return kl_ptr<kl_poll_entry_t>(s->value);
}

static kl_poll_entry_t *kl_poll_find(kl_poll_obj_t *p, kl_value_t obj) {
    kl_hashmap_slot_t *s = kl_hashmap_find(&p->entries, obj, KL_SEEK_FIND);
    return s != nullptr ? kl_ptr<kl_poll_entry_t>(s->value) : nullptr;
}

// Only the low 16 bits are kept: 0x10001 becomes 1.
static uint16_t kl_poll_events_arg(kl_value_t v) { return (uint16_t)kl_value_to_int_wrap(v); }

static kl_value_t kl_select_poll() {
    kl_value_t obj = kl_new_instance(sizeof(kl_poll_obj_t), &kl_type_poll);
    kl_poll_obj_t *p = kl_poll_rec(obj);
    kl_hashmap_setup(&p->entries, 0);
    p->fds_alloc = p->fds_len = p->fds_used = 0;
    p->fds = nullptr;
    p->owners = nullptr;
    p->iter_count = p->iter_index = 0;
    p->flags = 0;
    kl_value_t none2[2] = {KL_NONE, KL_NONE};
    // Made once and refilled for each ipoll result, so iterating needs no new tuple per event.
    p->ret_tuple = kl_tuple_make(2, none2);
    return obj;
}

// A pollfd slot for a descriptor: the first freed one while any is free,
// else a new one at the end, growing the array by four.
static struct pollfd *kl_poll_slot_new(kl_poll_obj_t *p, kl_value_t owner) {
    // Slots are never shifted down, so fewer used than present means a freed one exists. The
    // caller fills in the descriptor and raises fds_used.
    if (p->fds_used < p->fds_len) {
        for (size_t i = 0; i < p->fds_len; i++) {
            if (p->fds[i].fd == -1) {
                p->owners[i] = owner;
                return &p->fds[i];
            }
        }
    }
    if (p->fds_len == KL_POLL_MAX) kl_throw_value_error(KL_MSG("too many descriptors to poll"));
    if (p->fds_len == p->fds_alloc) {
        // Capacity goes 0, 4, 8 and so on. The last step from 65532 would give 65536, which does
        // not fit 16 bits, so it is held at 65535.
        size_t alloc = p->fds_alloc + KL_POLL_GROW;
        if (alloc > KL_POLL_MAX) alloc = KL_POLL_MAX;
        // owners runs parallel to fds and is found by index, so moving it needs no adjustment.
        // fds_alloc is raised only after both arrays have grown.
        p->owners = static_cast<kl_value_t *>(kl_mem_resize(p->owners, alloc * sizeof(kl_value_t)));
        struct pollfd *old = p->fds;
        struct pollfd *fds = static_cast<struct pollfd *>(kl_mem_resize(old, alloc * sizeof(struct pollfd)));
        if (fds != old) {
            // Every record follows its slot into the moved array.
            for (size_t i = 0; i < p->entries.alloc; i++) {
                kl_poll_entry_t *e = kl_poll_entry_at(p, i);
                // The difference is the slot's index: a record at old + 2 now points at fds + 2.
                if (e != nullptr && e->slot != nullptr) e->slot = fds + (e->slot - old);
            }
            p->fds = fds;
        }
        p->fds_alloc = (uint16_t)alloc;
    }
    p->owners[p->fds_len] = owner;
    return &p->fds[p->fds_len++];
}

// register(obj, eventmask=POLLIN|POLLOUT)
static kl_value_t kl_poll_register(size_t n, const kl_value_t *args) {
    kl_poll_obj_t *p = kl_poll_rec(args[0]);
    kl_value_t obj = args[1];
    uint16_t events = n > 2 ? kl_poll_events_arg(args[2]) : (uint16_t)(POLLIN | POLLOUT);
    kl_poll_entry_t *e = kl_poll_find(p, obj);
    // Registering an object again only replaces its mask; its record and slot stay as they are.
    if (e != nullptr) {
        if (e->slot != nullptr) e->slot->events = (short)events;
        else e->events = events;
        return KL_NONE;
    }
    // Keeps the number of ready objects within the 16-bit iter_count.
    if (kl_hashmap_used(&p->entries) >= KL_POLL_MAX) kl_throw_value_error(KL_MSG("too many objects to poll"));
    int fd = -1;
    kl_stream_ioctl_fn ioctl = nullptr;
    // An integer is taken as the descriptor itself. Values above 0x7fffffff are refused like
    // negative ones, since pollfd holds an int.
    if (kl_is_small(obj) || kl_type_of(obj) == &kl_type_int) {
        kl_int_t v = kl_value_to_int(obj);
        if (v < 0 || v > 0x7fffffff) kl_throw_value_error(KL_MSG("negative file descriptor"));
        fd = (int)v;
    } else {
        const kl_stream_ops_t *ops = kl_stream_ops_of(obj, KL_STREAM_NEED_IOCTL);
        int err = 0;
        kl_uint_t r = ops->ioctl(obj, KL_IOCTL_GET_FD, 0, &err);
        // A stream that names a usable descriptor is waited for by the host. An error or an
        // unusable answer is not raised: the stream is polled through its own ioctl instead.
        if (r != KL_STREAM_ERROR && (kl_int_t)r >= 0 && r <= 0x7fffffff) fd = (int)r;
        else ioctl = ops->ioctl;
    }
    kl_poll_entry_t *rec = kl_new<kl_poll_entry_t>();
    rec->obj = obj;
    rec->ioctl = ioctl;
    rec->slot = nullptr;
    rec->events = events;
    rec->revents = 0;
    if (fd >= 0) {
        // Getting a slot may move the array and adjust the records in the table. This record is
        // not there yet, so its slot is set from the returned pointer afterwards.
        struct pollfd *slot = kl_poll_slot_new(p, obj);
        slot->fd = fd;
        slot->events = (short)events;
        slot->revents = 0;
        rec->slot = slot;
        p->fds_used++;
    }
    kl_hashmap_find(&p->entries, obj, KL_SEEK_ADD)->value = kl_obj(rec);
    return KL_NONE;
}

static kl_value_t kl_poll_unregister(kl_value_t self, kl_value_t obj) {
    kl_poll_obj_t *p = kl_poll_rec(self);
    kl_hashmap_slot_t *s = kl_hashmap_find(&p->entries, obj, KL_SEEK_REMOVE);
    // Removing an unknown object does nothing, whereas modify raises ENOENT for one.
    if (s == nullptr) return KL_NONE;
    // The removed position still holds its record, which is needed to free the pollfd slot; only
    // then is the value cleared.
    kl_poll_entry_t *e = kl_ptr<kl_poll_entry_t>(s->value);
    s->value = KL_NULL;
    if (e->slot != nullptr) {
        // The host's poll skips negative descriptors, so the slot can stay in place and the other
        // records' pointers remain valid. The -1 also marks it for reuse by kl_poll_slot_new.
        e->slot->fd = -1;
        e->slot->revents = 0;
        p->owners[e->slot - p->fds] = KL_NULL;
        p->fds_used--;
    }
    return KL_NONE;
}

static kl_value_t kl_poll_modify(kl_value_t self, kl_value_t obj, kl_value_t mask) {
    kl_poll_entry_t *e = kl_poll_find(kl_poll_rec(self), obj);
    if (e == nullptr) kl_throw_os_error(ENOENT);
    uint16_t events = kl_poll_events_arg(mask);
    if (e->slot != nullptr) e->slot->events = (short)events;
    else e->events = events;
    return KL_NONE;
}

// The host writes its answer into the slot, while kl_select_poll_core writes a stream's answer
// into the record; this reads whichever applies.
static uint16_t kl_poll_entry_revents(const kl_poll_entry_t *e) {
    return e->slot != nullptr ? (uint16_t)e->slot->revents : e->revents;
}

// The timeout in milliseconds: None, a negative value or none at all waits
// for ever (-1).
static kl_int_t kl_poll_timeout_arg(size_t n, const kl_value_t *args, size_t i) {
    if (n <= i || args[i] == KL_NONE) return -1;
    kl_int_t ms;
    // Anything not an integer is read as a float and cut to whole milliseconds: 1.5 waits 1, 0.5
    // does not wait, and -0.5 waits for ever. The cap at 2000000000 keeps the conversion in range.
    if (!kl_value_to_int_opt(args[i], &ms)) {
        double d = kl_value_to_double(args[i]);
        ms = d < 0 ? -1 : d > 2e9 ? 2000000000 : (kl_int_t)d;
    }
    return ms < 0 ? -1 : ms;
}

// One polling wait: the number of objects with events.
static size_t kl_select_poll_core(kl_poll_obj_t *p, kl_int_t timeout) {
    // True when no stream needs asking, so the host can sleep for the full timeout. An empty poll
    // object also counts, as 0 equals 0.
    bool all_fds = p->fds_used == kl_hashmap_used(&p->entries);
    kl_uint_t start = timeout > 0 || !all_fds ? kl_port_ticks_ms() : 0;
    for (;;) {
        // With streams present the host wait stays at 1 millisecond, so that they are asked again
        // soon.
        int host_timeout = 1;
        if (all_fds) {
            if (timeout == 0) {
                host_timeout = 0;
            } else if (timeout < 0) {
                host_timeout = -1;
            } else {
                // The remaining time is worked out on each pass, so an interrupted wait does not
                // start the timeout afresh: with 100 asked for and 30 gone, 70 are left.
                kl_int_t left = (kl_int_t)(start + (kl_uint_t)timeout - kl_port_ticks_ms());
                host_timeout = left < 0 ? 0 : left > 0x7fffffff ? 0x7fffffff : (int)left;
            }
        }
        size_t count = 0;
        int r = poll(p->fds, p->fds_len, host_timeout);
        if (r < 0) {
            int err = errno;
            if (err != EINTR) kl_throw_os_error(err);
            // An interrupted wait counts as nothing ready. Clearing the answers keeps those of an
            // earlier wait from being reported if a stream then makes the count nonzero.
            for (size_t i = 0; i < p->fds_len; i++) p->fds[i].revents = 0;
        } else {
            count = (size_t)r;
        }
        if (!all_fds) {
            for (size_t i = 0; i < p->entries.alloc; i++) {
                kl_poll_entry_t *e = kl_poll_entry_at(p, i);
                // Streams are asked even when descriptors are already ready, so the count covers
                // both kinds and no old stream answer is left behind.
                if (e == nullptr || e->slot != nullptr) continue;
                int err = 0;
                kl_uint_t ev = e->ioctl(e->obj, KL_IOCTL_POLL, e->events, &err);
                if (ev == KL_STREAM_ERROR) kl_throw_os_error(err);
                e->revents = (uint16_t)ev;
                if (ev != 0) count++;
            }
        }
        // Ready objects are returned before pending events run; a timeout of 0 ends after this
        // single pass.
        if (count != 0 || timeout == 0) return count;
        // The unsigned difference stays right when the tick counter wraps round.
        if (timeout > 0 && kl_port_ticks_ms() - start >= (kl_uint_t)timeout) return 0;
        // Lets scheduled callbacks run between waits. The 1 allows a pending exception, such as
        // KeyboardInterrupt, to be raised from here and end the wait.
        kl_pending_run(1);
    }
}

// A new (object, returned events) tuple.
static kl_value_t kl_poll_pair(kl_value_t obj, uint16_t revents) {
    // Each result of poll() gets its own tuple, so a caller may keep the list, unlike the shared
    // tuple of ipoll.
    kl_value_t t = kl_new_instance(sizeof(kl_tuple_rec_t) + 2 * sizeof(kl_value_t), &kl_type_tuple);
    kl_tuple_rec_t *rec = kl_ptr<kl_tuple_rec_t>(t);
    rec->len = 2;
    rec->items[0] = obj;
    rec->items[1] = kl_small(revents);
    return t;
}

static kl_value_t kl_poll_poll(size_t n, const kl_value_t *args) {
    kl_poll_obj_t *p = kl_poll_rec(args[0]);
    size_t count = kl_select_poll_core(p, kl_poll_timeout_arg(n, args, 1));
    // The list is made at its final length: the host counted the ready
    // descriptors, and each stream answer counted once. Descriptors come in
    // the order of their slots, then the streams without one.
    kl_value_t list = kl_list_new(count);
    kl_list_rec_t *rec = kl_ptr<kl_list_rec_t>(list);
    size_t got = 0;
    for (size_t i = 0; got < count && i < p->fds_len; i++) {
        uint16_t rev = (uint16_t)p->fds[i].revents;
        kl_value_t obj = p->owners[i];
        // A freed slot has no owner and is passed over.
        if (rev == 0 || obj == KL_NULL) continue;
        rec->items[got++] = kl_poll_pair(obj, rev);
    }
    for (size_t i = 0; got < count && i < p->entries.alloc; i++) {
        kl_poll_entry_t *e = kl_poll_entry_at(p, i);
        if (e == nullptr || e->slot != nullptr || e->revents == 0) continue;
        rec->items[got++] = kl_poll_pair(e->obj, e->revents);
    }
    // The length is set to what was actually found, so no unfilled item stays visible.
    rec->len = got;
    return list;
}

// ipoll(timeout=-1, flags=0): the poll object is its own iterator over the
// shared (object, events) tuple.
static kl_value_t kl_poll_ipoll(size_t n, const kl_value_t *args) {
    kl_poll_obj_t *p = kl_poll_rec(args[0]);
    kl_int_t timeout = kl_poll_timeout_arg(n, args, 1);
    int32_t flags = n > 2 ? (int32_t)kl_value_to_int_wrap(args[2]) : 0;
    // The wait happens in this call, not at the first step of the iteration. Arguments are
    // converted before it, and the iteration state changes only after it, so an exception leaves
    // the earlier state alone.
    size_t count = kl_select_poll_core(p, timeout);
    p->flags = flags;
    p->iter_index = 0;
    p->iter_count = (uint16_t)count;
    return args[0];
}

static kl_value_t kl_poll_iternext(kl_value_t self) {
    kl_poll_obj_t *p = kl_poll_rec(self);
    // Results come in table order, with descriptors and streams mixed, unlike the list of poll().
    // The walk resumes at iter_index and stops early once the counted results are used up.
    while (p->iter_count != 0 && p->iter_index < p->entries.alloc) {
        kl_poll_entry_t *e = kl_poll_entry_at(p, p->iter_index++);
        if (e == nullptr) continue;
        uint16_t rev = kl_poll_entry_revents(e);
        if (rev == 0) continue;
        p->iter_count--;
        // Flag bit 0 makes reporting one-shot: the object stays registered with an empty mask
        // until modify or register sets a new one. The host still reports POLLERR and POLLHUP for
        // a descriptor with an empty mask.
        if (p->flags & 1) {
            if (e->slot != nullptr) e->slot->events = 0;
            else e->events = 0;
        }
        // The next step overwrites this tuple, so a caller that wants to keep a result must take
        // the items out first.
        kl_tuple_rec_t *t = kl_ptr<kl_tuple_rec_t>(p->ret_tuple);
        t->items[0] = e->obj;
        t->items[1] = kl_small(rev);
        return p->ret_tuple;
    }
    // Reached also when fewer results are found than were counted; zeroing the count makes further
    // steps end at once. KL_NULL signals the end.
    p->iter_count = 0;
    return KL_NULL;
}

// The argument counts of the methods include the poll object itself: 2 to 3 for register means
// self, the object and an optional mask.
KL_CFUNC_0(kl_select_poll_obj, kl_select_poll);
KL_CFUNC_VAR(kl_poll_register_obj, 2, 3, kl_poll_register);
KL_CFUNC_2(kl_poll_unregister_obj, kl_poll_unregister);
KL_CFUNC_3(kl_poll_modify_obj, kl_poll_modify);
KL_CFUNC_VAR(kl_poll_poll_obj, 1, 2, kl_poll_poll);
KL_CFUNC_VAR(kl_poll_ipoll_obj, 1, 3, kl_poll_ipoll);

static constinit const kl_hashmap_slot_t kl_poll_member_table[] = {
    KL_MEMBER(KLQ_register, kl_poll_register_obj),
    KL_MEMBER(KLQ_unregister, kl_poll_unregister_obj),
    KL_MEMBER(KLQ_modify, kl_poll_modify_obj),
    KL_MEMBER(KLQ_poll, kl_poll_poll_obj),
    KL_MEMBER(KLQ_ipoll, kl_poll_ipoll_obj),
};
static constinit const kl_dict_rec_t kl_poll_members = KL_CONST_DICT_INIT(kl_poll_member_table);

KL_TYPE(kl_type_poll, KLQ_poll, KL_TF_ITER_NEXT | KL_TF_CONST_METHODS, (iternext, kl_poll_iternext), (members, &kl_poll_members));

// The constants are the host's own values, so script masks go into pollfd without translation.
static constinit const kl_hashmap_slot_t kl_module_select_table[] = {
    {kl_qstr_value(KLQ___name__), kl_qstr_value(KLQ_select)},
    KL_MEMBER(KLQ_poll, kl_select_poll_obj),
    {kl_qstr_value(KLQ_POLLIN), kl_small(POLLIN)},
    {kl_qstr_value(KLQ_POLLOUT), kl_small(POLLOUT)},
    {kl_qstr_value(KLQ_POLLERR), kl_small(POLLERR)},
    {kl_qstr_value(KLQ_POLLHUP), kl_small(POLLHUP)},
};
extern const kl_module_t kl_module_select;
KL_MODULE(kl_module_select, kl_module_select_table);
