// The websocket module: a stream over an already upgraded connection that
// reads WebSocket message payloads (unmasked, control frames skipped, a close
// frame answered) and writes each write as one final unmasked frame. Reading
// is a state machine that keeps its place across calls, so it works on
// non-blocking sockets.
#include <cstring>

#include "core/exc.h"
#include "core/func.h"
#include "core/module.h"
#include "core/msg.h"
#include "core/obj.h"
#include "core/qstr.h"
#include "core/runtime.h"
#include "core/stream.h"

// Splits the bytes of an underlying socket into frames for reading and wraps outgoing data in
// frame headers. A read loops through header, extra header bytes and payload, and the object's
// state, to_recv, buf_pos and msg_sz record where the next call goes on. Payload goes straight
// into the caller's buffer and is unmasked there; one call returns bytes of at most one frame, so
// a fragmented message takes several reads. Writing uses only the socket and the opts byte, which
// the ioctl can change, and leaves the reading state alone.
enum : uint8_t { KL_WS_HEADER = 0, KL_WS_EXTRA = 1, KL_WS_DATA = 2, KL_WS_CONTROL = 3, KL_WS_CLOSED = 4 };
enum : uint8_t { KL_WS_OPCODE_CLOSE = 8, KL_WS_BLOCKING_WRITES = 0x80 };
constexpr int KL_EMSGSIZE = 90;
// Also bounds the stack buffer in kl_websocket_write, which holds the longest header and this many
// payload bytes, 10 + 2048 in all.
constexpr kl_uint_t KL_WS_ONE_WRITE = 2048;  // payloads written together with their header

struct kl_websocket_t {
    kl_objhead_t base;
    kl_value_t sock;
    uint32_t msg_sz;            // payload bytes left in the current frame
    uint8_t mask[4];            // zero when the frame is not masked
    uint8_t state;              // KL_WS_*
    uint8_t to_recv;            // header bytes still to read into buf
    uint8_t mask_pos;
    uint8_t buf_pos;
    uint8_t buf[12];            // extended length (2 or 8 bytes) and mask
    uint8_t opts;               // bits 0-3 write opcode, bit 7 blocking writes
    uint8_t ws_flags;           // first header byte of the current data message
    uint8_t last_flags;         // first header byte of the frame being read
};

extern const kl_type_t kl_type_websocket;

static kl_value_t kl_websocket_make(const kl_type_t *type, size_t n_pos, size_t n_kw, const kl_value_t *args) {
    kl_args_check(n_pos, n_kw, kl_argsig(1, 2, false));
    // Called for its check alone: a socket that lacks one of the three operations is refused
    // before anything is allocated.
    kl_stream_ops_of(args[0], KL_STREAM_NEED_READ | KL_STREAM_NEED_WRITE | KL_STREAM_NEED_IOCTL);
    kl_websocket_t *ws = kl_ptr<kl_websocket_t>(kl_new_instance(sizeof(kl_websocket_t), type));
    // Clearing starts behind the object head, which stays as kl_new_instance left it. Zero is also
    // KL_WS_HEADER, so the reader starts out waiting for a header.
    memset(reinterpret_cast<uint8_t *>(ws) + sizeof(kl_objhead_t), 0, sizeof(kl_websocket_t) - sizeof(kl_objhead_t));
    ws->sock = args[0];
    ws->to_recv = 2;
    // Writes start with opcode 1, a text frame in the WebSocket protocol; the set-mode ioctl
    // changes it.
    ws->opts = 1;
    if (n_pos > 1 && kl_value_truth(args[1])) ws->opts |= KL_WS_BLOCKING_WRITES;
    return kl_obj(ws);
}

// Makes the reader expect the two fixed header bytes of the next frame. mask_pos must restart at 0
// because each frame's mask applies from its own first payload byte.
static void kl_websocket_frame_done(kl_websocket_t *ws) {
    ws->state = KL_WS_HEADER;
    ws->to_recv = 2;
    ws->mask_pos = 0;
    ws->buf_pos = 0;
}

static kl_uint_t kl_websocket_write_all(kl_websocket_t *ws, const void *data, kl_uint_t n, int *errcode) {
    kl_uint_t done = kl_stream_transfer(ws->sock, const_cast<void *>(data), n, errcode, KL_STREAM_RW_WRITE);
    return *errcode != 0 ? KL_STREAM_ERROR : done;
}

static kl_uint_t kl_websocket_read(kl_value_t obj, void *out, kl_uint_t size, int *errcode) {
    kl_websocket_t *ws = kl_ptr<kl_websocket_t>(obj);
    const kl_stream_ops_t *ops = kl_stream_ops_of(ws->sock, KL_STREAM_NEED_READ);
    // After a close frame the stream stays at its end.
    if (ws->state == KL_WS_CLOSED) return 0;
    for (;;) {
        // Collects the header bytes the current state asked for. buf_pos and to_recv live in the
        // object, so when the socket delivers only part of them, the next call continues behind
        // the bytes already stored.
        while (ws->to_recv > 0) {
            kl_uint_t r = ops->read(ws->sock, ws->buf + ws->buf_pos, ws->to_recv, errcode);
            if (r == KL_STREAM_ERROR || r == 0) return r;
            // The clamp keeps to_recv from wrapping below zero and buf_pos within the 12 bytes of
            // buf.
            if (r > ws->to_recv) r = ws->to_recv;
            ws->buf_pos += (uint8_t)r;
            ws->to_recv -= (uint8_t)r;
            if (ws->to_recv > 0) {
                *errcode = KL_EAGAIN;
                return KL_STREAM_ERROR;
            }
        }
        // Right for every state but KL_WS_HEADER: there last_flags still describes the previous
        // frame, so that case works the value out again from the new byte.
        bool control = (ws->last_flags & 0x08) != 0;
        switch (ws->state) {
            case KL_WS_HEADER: {
                uint8_t b0 = ws->buf[0], b1 = ws->buf[1];
                ws->last_flags = b0;
                // A continuation frame has opcode 0, so the opcode of the message's first frame is
                // kept and only the upper bits are replaced: 0x01 followed by 0x80 gives 0x81.
                // Control frames change nothing here, as they may arrive between the fragments of
                // a message.
                if ((b0 & 0x0F) == 0) ws->ws_flags = (uint8_t)((b0 & 0xF0) | (ws->ws_flags & 0x0F));
                else if (!(b0 & 0x08)) ws->ws_flags = b0;
                memset(ws->mask, 0, 4);
                uint8_t code = b1 & 0x7F;
                // Codes 126 and 127 announce a 2-byte or 8-byte length, and bit 7 a 4-byte mask.
                // For b1 = 0xFE the code is 126 with a mask, so 2 + 4 = 6 more bytes are needed;
                // the largest case, 8 + 4, just fills buf.
                ws->to_recv = (uint8_t)((code == 126 ? 2 : code == 127 ? 8 : 0) + ((b1 & 0x80) ? 4 : 0));
                ws->buf_pos = 0;
                ws->msg_sz = code;
                control = (b0 & 0x08) != 0;
                ws->state = ws->to_recv > 0 ? KL_WS_EXTRA : control ? KL_WS_CONTROL : KL_WS_DATA;
                continue;
            }
            case KL_WS_EXTRA: {
                // msg_sz still holds the 7-bit code from the header here, not yet a real length. A
                // code up to 125 is the length itself and comes through this state only for its
                // mask.
                size_t len_bytes = ws->msg_sz == 126 ? 2 : ws->msg_sz == 127 ? 8 : 0;
                if (len_bytes != 0) {
                    uint64_t len = 0;
                    // The length is sent most significant byte first: 0x01 0x2C gives 300.
                    for (size_t i = 0; i < len_bytes; i++) len = (len << 8) | ws->buf[i];
                    // msg_sz has 32 bits, so a longer frame is refused rather than cut. State,
                    // msg_sz and buf stay as they are, so every later read ends with the same
                    // error.
                    if (len > 0xFFFFFFFFu) {
                        *errcode = KL_EMSGSIZE;
                        return KL_STREAM_ERROR;
                    }
                    ws->msg_sz = (uint32_t)len;
                }
                // The mask is the last thing in the header, so it is found by counting back from
                // buf_pos. With a 2-byte length buf_pos is 6 and the mask starts at buf[2].
                if (ws->buf_pos >= len_bytes + 4) memcpy(ws->mask, ws->buf + ws->buf_pos - 4, 4);
                ws->buf_pos = 0;
                ws->state = control ? KL_WS_CONTROL : KL_WS_DATA;
                continue;
            }
            default:
                break;
        }
        if (ws->state == KL_WS_DATA && ws->msg_sz > 0) {
            // Never asks for more than the frame has left, because the bytes after it are the next
            // frame's header.
            kl_uint_t want = size < ws->msg_sz ? size : ws->msg_sz;
            kl_uint_t r = ops->read(ws->sock, out, want, errcode);
            if (r == KL_STREAM_ERROR || r == 0) return r;
            if (r > want) r = want;
            uint8_t *p = static_cast<uint8_t *>(out);
            // mask_pos carries on across reads, so a payload fetched in pieces still meets the
            // right mask byte. Its wrap from 255 to 0 does no harm, as 256 is a multiple of 4. A
            // zero mask leaves the bytes unchanged.
            for (kl_uint_t i = 0; i < r; i++) p[i] ^= ws->mask[ws->mask_pos++ & 3];
            ws->msg_sz -= (uint32_t)r;
            if (ws->msg_sz == 0) kl_websocket_frame_done(ws);
            return r;
        }
        if (ws->state == KL_WS_CONTROL && ws->msg_sz > 0) {
            // A control frame's payload never reaches the caller.
            uint8_t scratch[128];
            kl_uint_t want = ws->msg_sz < sizeof scratch ? ws->msg_sz : sizeof scratch;
            kl_uint_t r = ops->read(ws->sock, scratch, want, errcode);
            if (r == KL_STREAM_ERROR || r == 0) return r;
            if (r > want) r = want;
            ws->msg_sz -= (uint32_t)r;
            continue;
        }
        // The frame is complete.
        bool is_close = ws->state == KL_WS_CONTROL && (ws->last_flags & 0x0F) == KL_WS_OPCODE_CLOSE;
        kl_websocket_frame_done(ws);
        if (is_close) {
            // Set before the reply is sent, so that even when the write fails, later reads report
            // the end of the stream and do not look for another header.
            ws->state = KL_WS_CLOSED;
            static const uint8_t close_frame[2] = {0x88, 0x00};
            if (kl_websocket_write_all(ws, close_frame, 2, errcode) == KL_STREAM_ERROR) return KL_STREAM_ERROR;
            return 0;
        }
        // An empty data frame or another control frame: go on with the next one.
    }
}

// Calls the socket's own setblocking method. The lookup fills the first two entries of pair, and
// the flag goes behind them as the single argument.
static void kl_websocket_set_blocking(kl_websocket_t *ws, bool on) {
    kl_value_t pair[3];
    kl_method_get(ws->sock, KLQ_setblocking, pair);
    pair[2] = kl_bool(on);
    kl_invoke_method(1, 0, pair);
}

static kl_uint_t kl_websocket_write(kl_value_t obj, const void *data, kl_uint_t n, int *errcode) {
    kl_websocket_t *ws = kl_ptr<kl_websocket_t>(obj);
    uint8_t header[10];
    size_t hlen;
    header[0] = (uint8_t)(0x80 | (ws->opts & 0x0F));
    // The shortest length form that fits is used: 125 goes into the second byte itself, 300
    // becomes 126, 0x01, 0x2C, and 65536 takes 127 and eight bytes.
    if (n <= 125) {
        header[1] = (uint8_t)n;
        hlen = 2;
    } else if (n <= 0xFFFF) {
        header[1] = 126;
        header[2] = (uint8_t)(n >> 8);
        header[3] = (uint8_t)n;
        hlen = 4;
    } else {
        header[1] = 127;
        for (int i = 0; i < 8; i++) header[2 + i] = (uint8_t)((uint64_t)n >> (56 - 8 * i));
        hlen = 10;
    }
    bool blocking = (ws->opts & KL_WS_BLOCKING_WRITES) != 0;
    // Blocking mode lasts only for this write. It is switched off afterwards whatever it was
    // before, so the option suits sockets that are otherwise non-blocking.
    if (blocking) kl_websocket_set_blocking(ws, true);
    kl_uint_t r;
    if (n <= KL_WS_ONE_WRITE) {
        // Header and payload in one write: two small writes would wait for
        // the peer's delayed acknowledgement.
        uint8_t frame[sizeof header + KL_WS_ONE_WRITE];
        memcpy(frame, header, hlen);
        memcpy(frame + hlen, data, n);
        r = kl_websocket_write_all(ws, frame, hlen + n, errcode);
        // The transfer also counted the header bytes; the caller must see only its own payload
        // length.
        if (r != KL_STREAM_ERROR) r = n;
    } else {
        // A large payload is sent from the caller's memory after the header, which saves a copy
        // and keeps the stack buffer small.
        r = kl_websocket_write_all(ws, header, hlen, errcode);
        if (r != KL_STREAM_ERROR) r = kl_websocket_write_all(ws, data, n, errcode);
    }
    if (blocking) kl_websocket_set_blocking(ws, false);
    return r;
}

// Close goes directly to the socket and sends no close frame. The two mode requests concern
// different directions: get returns the opcode of the last data message received, set changes the
// opcode for writes and returns the former one.
static kl_uint_t kl_websocket_ioctl(kl_value_t obj, kl_uint_t request, uintptr_t arg, int *errcode) {
    kl_websocket_t *ws = kl_ptr<kl_websocket_t>(obj);
    switch (request) {
        case KL_IOCTL_CLOSE:
            kl_stream_close_method(ws->sock);
            return 0;
        case KL_IOCTL_GET_MODE:
            return ws->ws_flags & 0x0F;
        case KL_IOCTL_SET_MODE: {
            kl_uint_t prev = ws->opts & 0x0F;
            // Only the low four bits are replaced, so the blocking-writes flag in bit 7 survives.
            ws->opts = (uint8_t)((ws->opts & ~0x0F) | (arg & 0x0F));
            return prev;
        }
        default:
            *errcode = KL_EINVAL;
            return KL_STREAM_ERROR;
    }
}

static constinit const kl_hashmap_slot_t kl_websocket_member_table[] = {
    KL_MEMBER(KLQ_read, kl_stream_read_obj),
    KL_MEMBER(KLQ_readinto, kl_stream_readinto_obj),
    KL_MEMBER(KLQ_readline, kl_stream_readline_obj),
    KL_MEMBER(KLQ_write, kl_stream_write_obj),
    KL_MEMBER(KLQ_ioctl, kl_stream_ioctl_obj),
    KL_MEMBER(KLQ_close, kl_stream_close_obj),
};
static constinit const kl_dict_rec_t kl_websocket_members = KL_CONST_DICT_INIT(kl_websocket_member_table);

static constinit const kl_stream_ops_t kl_websocket_ops = {kl_websocket_read, kl_websocket_write,
                                                          kl_websocket_ioctl, 0};

KL_TYPE(kl_type_websocket, KLQ_websocket, 0, (construct, kl_websocket_make), (protocol, &kl_websocket_ops),
        (members, &kl_websocket_members));

static constinit const kl_hashmap_slot_t kl_websocket_module_table[] = {
    {kl_qstr_value(KLQ___name__), kl_qstr_value(KLQ_websocket)},
    KL_MEMBER(KLQ_websocket, kl_type_websocket),
};
extern const kl_module_t kl_module_websocket;
KL_MODULE(kl_module_websocket, kl_websocket_module_table);
