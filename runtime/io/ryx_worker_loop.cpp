/* The worker poll loop: one poll() per pass over every socket of the worker, the
 * events of each ready socket handled in a fixed order, then the sockets marked for
 * closing removed, the poll arrays compacted and deleted sockets freed. After every
 * callback the poll slot is read again: a callback may remove or delete any socket. */
#include "ryx_events_internal.h"
#include "ryx_worker.h"

#include "ryx_common.h"
#include "ryx_common_utils.h"

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

// Drives a worker's sockets on one thread: the loop polls, hands a ready slot to s_handle, and
// s_handle takes its events as hang-up, bad descriptor, error, input, peer shutdown, connect
// result, output and close. Input and output are chosen by descriptor type and move bytes between
// the descriptor and buf_in or buf_out, with the owner's callbacks run in between. Handlers do not
// remove a socket on the spot: they set RYX_SOCK_CLOSE or park it, and s_close_if_done removes it
// once no sendable output is left. Code that goes on with a socket after a callback has to ask
// s_here first.
#define LOG_TAG "ryx_context"

// Listening sockets and the SSL kind are left out, so a hang-up on those does not go through the
// SO_ERROR path in s_handle.
static bool s_is_socket_kind(int type)
{
    return type == DESCRIPTOR_TYPE_SOCKET_CLIENT || type == DESCRIPTOR_TYPE_SOCKET_LOCAL_CLIENT ||
           type == DESCRIPTOR_TYPE_SOCKET_UDP || type == DESCRIPTOR_TYPE_SOCKET_RAW;
}

// Kinds whose bytes form one continuous sequence. UDP and raw sockets are not among them, because
// their datagrams stand alone and the input buffer may be dropped between two of them.
static bool s_is_stream(int type)
{
    return type == DESCRIPTOR_TYPE_SOCKET_CLIENT || type == DESCRIPTOR_TYPE_SOCKET_LOCAL_CLIENT ||
           type == DESCRIPTOR_TYPE_FILE || type == DESCRIPTOR_TYPE_PIPE;
}

/* The socket is still in slot `index` of the context and not being deleted. */
static bool s_here(ryx_context_t *context, uint32_t index, ryx_events_socket_t *es)
{
    // The slot is compared first, so es is dereferenced only while the context still holds that
    // same pointer.
    return context->poll_sockets[index] == es && es->context == context && !es->deleting;
}

// Reading SO_ERROR also clears it in the kernel, so a second call for the same failure returns 0.
// When getsockopt itself fails, its errno is returned as the error instead.
static int s_pending_error(int fd)
{
    int err = 0;
    socklen_t len = sizeof(err);
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
        return errno;
    return err;
}

// Clearing the flags alone does not change what poll waits for; the update call has to follow to
// carry them over to the poll entry.
static void s_stop_rw(ryx_events_socket_t *es)
{
    es->flags &= ~(RYX_SOCK_READ | RYX_SOCK_WRITE);
    ryx_context_poll_update(es);
}

/* Takes the socket out of the poll set: its error or end stays reported once. */
static void s_park(ryx_events_socket_t *es)
{
    es->parked = true;
    ryx_context_poll_update(es);
}

// With keep_open_on_error the descriptor stays with its owner and only leaves the poll set.
// Otherwise the close flag is set, and the removal happens later in s_handle or in the sweep.
static void s_close_or_park(ryx_events_socket_t *es)
{
    if (es->keep_open_on_error)
        s_park(es);
    else
        es->flags |= RYX_SOCK_CLOSE;
}

static void s_call_error(ryx_events_socket_t *es, int error)
{
    if (es->callbacks.error_callback)
        es->callbacks.error_callback(es, error);
}

/* A pipe write that hit a closed reader leaves a SIGPIPE pending on this thread. */
static void s_consume_sigpipe(void)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    // A zero timeout makes sigtimedwait a check that never blocks; the loop ends as soon as no
    // SIGPIPE is pending, and that last call sets errno.
    struct timespec zero = {0, 0};
    while (sigtimedwait(&set, nullptr, &zero) > 0) {
    }
}

static void s_log_events(ryx_context_t *context, ryx_events_socket_t *es, short revents)
{
    log_it(RYX_LOG_DEBUG, "--Context #%u esocket %p uuid 0x%016llx type %d fd=%d flags=0x%0X (%s:%s:%s:%s:%s:%s:%s:%s)--",
           context->id, (void *)es, (unsigned long long)es->uuid, es->type, es->fd, es->flags,
           (revents & POLLIN) ? "read" : "", (revents & POLLOUT) ? "write" : "", (revents & POLLERR) ? "error" : "",
           (revents & POLLHUP) ? "hup" : "", (revents & POLLRDHUP) ? "rdhup" : "", (revents & POLLMSG) ? "msg" : "",
           (revents & POLLNVAL) ? "nval" : "", (revents & POLLPRI) ? "pri" : "");
}

// Reads at the end of what buf_in already holds, so bytes the read callback left there stay in
// front. The caller guarantees that room is above zero; with zero, a stream read would return 0
// and look like the end of input.
static ssize_t s_read_bytes(ryx_events_socket_t *es, size_t room)
{
    uint8_t *at = es->buf_in + es->buf_in_size;
    switch (es->type) {
    case DESCRIPTOR_TYPE_SOCKET_CLIENT:
    case DESCRIPTOR_TYPE_SOCKET_LOCAL_CLIENT:
        return recv(es->fd, at, room, 0);
    case DESCRIPTOR_TYPE_SOCKET_UDP:
        // The size is both input and output for recvfrom: it must hold the full capacity before
        // the call, or a short address from the last packet would truncate the next one. The
        // stored address is also where s_send later sends to.
        es->remote_addr_size = sizeof(es->remote_addr);
        return recvfrom(es->fd, at, room, 0, (struct sockaddr *)&es->remote_addr, &es->remote_addr_size);
    case DESCRIPTOR_TYPE_SOCKET_RAW:
        es->remote_addr_size = sizeof(es->remote_addr);
        if (es->flags & RYX_SOCK_MSG_MODE) {
            struct iovec iov = {at, room};
            struct msghdr msg;
            memset(&msg, 0, sizeof(msg));
            msg.msg_name = &es->remote_addr;
            msg.msg_namelen = sizeof(es->remote_addr);
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            ssize_t r = recvmsg(es->fd, &msg, 0);
            // recvmsg reports the real address length in msg_namelen, which s_send needs for a
            // reply.
            es->remote_addr_size = msg.msg_namelen;
            return r;
        }
        return recvfrom(es->fd, at, room, 0, (struct sockaddr *)&es->remote_addr, &es->remote_addr_size);
    default:
        return read(es->fd, at, room);
    }
}

/* One read of the byte-carrying kinds (sockets, files and pipes) into the free part of
 * buf_in; true when bytes came and were handed to the read callback. */
static bool s_input_bytes(ryx_events_socket_t *es, short revents, time_t now)
{
    // Without a buffer nothing can be taken from the kernel, and poll would report the same input
    // on every pass, so reading is switched off.
    if (!es->buf_in || !es->buf_in_capacity) {
        ryx_events_socket_set_readable_unsafe(es, false);
        return false;
    }
    // For datagram kinds the unread content of buf_in is discarded and the read goes on into an
    // empty buffer. With a capacity of 4096 and 4096 bytes held, the size becomes 0 and the room
    // is 4096 again.
    if (es->buf_in_size >= es->buf_in_capacity) {
        if (!s_is_stream(es->type)) {
            log_it(RYX_LOG_WARNING, "Buffer is full when there is smth to read. Its dropped! esocket %p (%d)",
                   (void *)es, es->fd);
            es->buf_in_size = 0;
        } else {
            /* A stream cannot lose bytes in its middle: it ends with an error instead. */
            log_it(RYX_LOG_WARNING, "Input buffer of esocket %p (%d) is full, closing", (void *)es, es->fd);
            // Reading stops and the close flag is set before the error callback, so the callback
            // already sees a closing socket. Output still in buf_out is kept, and s_close_if_done
            // lets it drain first. The function returns without touching es, which the callback
            // may have deleted.
            s_stop_rw(es);
            es->flags |= RYX_SOCK_CLOSE;
            s_call_error(es, ENOBUFS);
            return false;
        }
    }
    ssize_t r = s_read_bytes(es, es->buf_in_capacity - es->buf_in_size);
    if (r > 0) {
        if (es->type == DESCRIPTOR_TYPE_SOCKET_CLIENT || es->type == DESCRIPTOR_TYPE_SOCKET_UDP)
            es->last_active = now;
        es->buf_in_size += (size_t)r;
        if (g_debug_reactor)
            log_it(RYX_LOG_DEBUG, "Received %zd bytes for fd %d ", r, es->fd);
        if (es->callbacks.read_callback) {
            // The callback is expected to take bytes out of buf_in and lower buf_in_size; whatever
            // it leaves reduces the room for the next read. Nothing after this call uses es, so
            // deleting it inside the callback does no harm here.
            es->callbacks.read_callback(es, es->callbacks.arg);
        } else {
            log_it(RYX_LOG_WARNING, "We have incoming %zd data but no read callback on socket %d, removing from read set",
                   r, es->fd);
            // The bytes stay in buf_in, but with no reader the buffer would only fill up, so input
            // is no longer polled.
            ryx_events_socket_set_readable_unsafe(es, false);
        }
        return true;
    }
    // Zero means different things by kind: the end of a file or pipe, a peer that has closed a
    // stream socket, or an empty datagram, which is no end at all.
    if (r == 0) {
        if (es->type == DESCRIPTOR_TYPE_FILE || es->type == DESCRIPTOR_TYPE_PIPE) {
            if (g_debug_reactor)
                log_it(RYX_LOG_DEBUG, "End of input on %s %d", ryx_events_socket_type_str(es->type), es->fd);
            // A file or pipe at its end is not closed here. It is parked, because poll would go on
            // reporting it as ready, and the owner learns of the end through the error callback.
            es->flags &= ~RYX_SOCK_READ;
            s_park(es);
            s_call_error(es, RYX_SOCK_END_OF_INPUT);
        } else if (s_is_stream(es->type)) {
            /* The peer has closed: the same as a read hang-up. */
            s_stop_rw(es);
            // Unsent output is dropped so that s_close_if_done finds nothing to wait for and
            // removes the socket in this pass.
            es->buf_out_size = 0;
            es->flags |= RYX_SOCK_CLOSE;
        } else if (!(revents & POLLRDHUP) && !(es->flags & RYX_SOCK_CONNECTING)) {
            log_it(RYX_LOG_DEBUG, "EPOLLIN triggered but nothing to read");
        }
        return false;
    }
    // errno is saved before any logging call, which could overwrite it.
    int err = errno;
    // These are not failures: the read flag stays on and the next poll reports the input again.
    if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR)
        return false;
    log_it(RYX_LOG_ERROR, "Some error occured in recv() function: %s", ryx_strerror_(err).s);
    ryx_events_socket_set_readable_unsafe(es, false);
    es->buf_out_size = 0;
    s_close_or_park(es);
    return false;
}

/* Reads once; after a hang-up, when nothing more can arrive, reads on until the end of
 * input (or a full buffer, or the owner stops reading or closes): the hang-up handling
 * that follows would otherwise drop what still waits in the kernel's buffer. */
static void s_input_stream(ryx_context_t *context, uint32_t index, ryx_events_socket_t *es, short revents,
                           time_t now)
{
    // With the peer still there, one read per pass is enough: poll reports leftover input again,
    // and one busy socket cannot hold up the others.
    const bool peer_gone = revents & (POLLRDHUP | POLLHUP);
    // The order of the conditions matters, since the read callback may have deleted es and s_here
    // has to come before the flags are read. With 10000 bytes waiting, a 4096 byte buffer and a
    // callback that empties it, the reads bring 4096, 4096 and 1808 bytes, and the next one
    // returns 0 and ends the loop.
    while (s_input_bytes(es, revents, now) && peer_gone && s_here(context, index, es) &&
           (es->flags & RYX_SOCK_READ) && !(es->flags & RYX_SOCK_CLOSE) && !es->parked) {
    }
}

// Takes waiting connections until accept4 reports that none is left. The listening descriptor must
// itself be non-blocking, as SOCK_NONBLOCK here applies only to the accepted one; otherwise the
// last call would block the whole worker.
static void s_input_accept(ryx_context_t *context, uint32_t index, ryx_events_socket_t *es)
{
    for (;;) {
        struct sockaddr_storage addr;
        socklen_t len = sizeof(addr);
        int fd = accept4(es->fd, (struct sockaddr *)&addr, &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            int err = errno;
            if (err == EINTR)
                continue;
            if (err != EAGAIN && err != EWOULDBLOCK)
                log_it(RYX_LOG_WARNING, "accept() on socket %d error %d: \"%s\"", es->fd, err, ryx_strerror_(err).s);
            return;
        }
        if (!es->callbacks.accept_callback) {
            log_it(RYX_LOG_ERROR, "No accept_callback on listening socket");
            // With no callback to take the new descriptor over, it is closed here so that it does
            // not leak.
            close(fd);
            return;
        }
        // The callback receives the descriptor and has to keep or close it. The address lives in
        // this iteration's stack frame and must be copied if it is needed later.
        es->callbacks.accept_callback(es, fd, (struct sockaddr *)&addr);
        // The callback may have removed the listening socket, whose descriptor the next accept4
        // would use.
        if (!s_here(context, index, es))
            return;
    }
}

static void s_input_timer(ryx_context_t *context, uint32_t index, ryx_events_socket_t *es)
{
    // A timerfd read returns the number of expirations since the last read and clears the ready
    // state, without which poll would return at once again. After three missed periods it yields
    // 3, yet the callback runs only once.
    uint64_t expirations = 0;
    if (read(es->fd, &expirations, sizeof(expirations)) != (ssize_t)sizeof(expirations))
        return;
    if (!es->callbacks.timer_callback) {
        log_it(RYX_LOG_ERROR, "Socket %d with timer callback fired, but callback is NULL ", es->fd);
        es->flags |= RYX_SOCK_CLOSE;
        return;
    }
    bool again = es->callbacks.timer_callback(es);
    if (!s_here(context, index, es))
        return; /* the callback deleted its timer */
    if (again) {
        // The timer is armed again only after its callback has returned true, so the time spent in
        // the callback is not part of the next period.
        ryx_timerfd_reset_unsafe((ryx_timerfd_t *)es->attached);
    } else {
        if (g_debug_reactor)
            log_it(RYX_LOG_DEBUG, "Close timer on socket 0x%08llX", (unsigned long long)es->uuid);
        es->flags |= RYX_SOCK_CLOSE;
    }
}

static void s_input(ryx_context_t *context, uint32_t index, ryx_events_socket_t *es, short revents, time_t now)
{
    switch (es->type) {
    case DESCRIPTOR_TYPE_SOCKET_LISTENING:
    case DESCRIPTOR_TYPE_SOCKET_LOCAL_LISTENING:
        s_input_accept(context, index, es);
        break;
    case DESCRIPTOR_TYPE_QUEUE:
        ryx_events_socket_queue_proc_input_unsafe(es);
        // A queue with no target has nowhere to write to, so a write flag left on would only wake
        // the loop for nothing. The check for the slot comes first because processing the input
        // may have deleted the queue.
        if (s_here(context, index, es) && (es->flags & RYX_SOCK_WRITE) && !es->target_queue)
            ryx_events_socket_set_writable_unsafe(es, false);
        break;
    case DESCRIPTOR_TYPE_TIMER:
        s_input_timer(context, index, es);
        break;
    case DESCRIPTOR_TYPE_EVENT:
        ryx_events_socket_event_proc_input_unsafe(es);
        break;
    case DESCRIPTOR_TYPE_SOCKET_CLIENT_SSL:
        ryx_events_socket_set_readable_unsafe(es, false); /* no TLS layer: never read */
        break;
    default:
        s_input_stream(context, index, es, revents, now);
        break;
    }
}

/* Writes the pointers of a queue input as whole packets until the pipe is full. */
static ssize_t s_write_queue_input(ryx_events_socket_t *es)
{
    size_t sent = 0;
    while (sent < es->buf_out_size) {
        // The chunk size is worked out again from what remains. A result of 0 means the rest
        // cannot go out as a chunk, and it stays in buf_out.
        size_t chunk = ryx_queue_chunk(es->buf_out_size - sent);
        if (!chunk)
            break;
        ssize_t w = write(es->fd, es->buf_out + sent, chunk);
        if (w <= 0) {
            // After partial success the count sent so far is returned and the failure is not, so
            // s_output can remove those bytes. A lasting error comes up again on the next write.
            if (sent)
                break;
            if (w < 0 && errno != EAGAIN)
                log_it(RYX_LOG_ERROR, "Writing to pipe %zu bytes failed, sent %zd only...", es->buf_out_size, w);
            return w;
        }
        sent += (size_t)w;
    }
    return (ssize_t)sent;
}

static ssize_t s_send(ryx_events_socket_t *es)
{
    switch (es->type) {
    case DESCRIPTOR_TYPE_SOCKET_CLIENT:
    case DESCRIPTOR_TYPE_SOCKET_LOCAL_CLIENT:
        // MSG_DONTWAIT keeps a full socket buffer from blocking the worker, and MSG_NOSIGNAL turns
        // a closed peer into EPIPE instead of a SIGPIPE.
        return send(es->fd, es->buf_out, es->buf_out_size, MSG_DONTWAIT | MSG_NOSIGNAL);
    case DESCRIPTOR_TYPE_SOCKET_UDP:
        return sendto(es->fd, es->buf_out, es->buf_out_size, MSG_DONTWAIT | MSG_NOSIGNAL,
                      (struct sockaddr *)&es->remote_addr, es->remote_addr_size);
    case DESCRIPTOR_TYPE_SOCKET_RAW:
        if (es->flags & RYX_SOCK_MSG_MODE) {
            struct iovec iov = {es->buf_out, es->buf_out_size};
            struct msghdr msg;
            memset(&msg, 0, sizeof(msg));
            msg.msg_name = &es->remote_addr;
            msg.msg_namelen = es->remote_addr_size;
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            return sendmsg(es->fd, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
        }
        return sendto(es->fd, es->buf_out, es->buf_out_size, MSG_DONTWAIT | MSG_NOSIGNAL,
                      (struct sockaddr *)&es->remote_addr, es->remote_addr_size);
    case DESCRIPTOR_TYPE_FILE:
    case DESCRIPTOR_TYPE_PIPE: {
        ssize_t w = write(es->fd, es->buf_out, es->buf_out_size);
        // write has no counterpart to MSG_NOSIGNAL, so the pending signal is taken away by hand.
        if (w < 0 && errno == EPIPE) {
            s_consume_sigpipe();
            // Consuming the signal ends with errno at EAGAIN. Without this line s_output would
            // take the broken pipe for a full one and try again forever.
            errno = EPIPE;
        }
        return w;
    }
    // Reached for queue and SSL kinds that s_can_send let through, whose buf_out holds pointers
    // rather than bytes.
    default:
        return s_write_queue_input(es);
    }
}

// Tells whether s_send can ever empty buf_out. s_output uses it to refuse a write, and
// s_close_if_done to decide whether waiting for the output makes sense.
static bool s_can_send(const ryx_events_socket_t *es)
{
    switch (es->type) {
    case DESCRIPTOR_TYPE_SOCKET_CLIENT:
    case DESCRIPTOR_TYPE_SOCKET_LOCAL_CLIENT:
    case DESCRIPTOR_TYPE_SOCKET_UDP:
    case DESCRIPTOR_TYPE_SOCKET_RAW:
    case DESCRIPTOR_TYPE_FILE:
    case DESCRIPTOR_TYPE_PIPE:
        return true;
    case DESCRIPTOR_TYPE_QUEUE:
    case DESCRIPTOR_TYPE_SOCKET_CLIENT_SSL:
        return (es->flags & RYX_SOCK_QUEUE_POINTERS) && es->target_queue;
    default:
        return false;
    }
}

// Lets the owner fill buf_out first, then makes one s_send call. Write interest stays on while
// bytes remain or the write callback asked for another turn; otherwise it is switched off, since a
// writable descriptor would wake poll on every pass.
static void s_output(ryx_context_t *context, uint32_t index, ryx_events_socket_t *es, time_t now)
{
    bool again = false;
    if (es->callbacks.write_callback) {
        again = es->callbacks.write_callback(es, es->callbacks.arg);
        if (!s_here(context, index, es))
            return;
    }
    if (g_debug_reactor)
        log_it(RYX_LOG_DEBUG, "Main loop output: %zu bytes to send, repeat next time: %s", es->buf_out_size,
               again ? "true" : "false");
    if (es->buf_out_size) {
        // A queue holding less than one whole pointer has nothing it may write.
        if (!s_can_send(es) || (es->type == DESCRIPTOR_TYPE_QUEUE && es->buf_out_size < RYX_QUEUE_PTR_SIZE)) {
            log_it(RYX_LOG_WARNING, "Socket %d is not SOCKET, PIPE or FILE but has WRITE state on. Switching it off",
                   es->fd);
            ryx_events_socket_set_writable_unsafe(es, false);
            return;
        }
        ssize_t w = s_send(es);
        // Meaningful only when w is negative; it is taken right away, before a logging call can
        // change errno.
        int err = errno;
        if (w < 0 && err != EAGAIN && err != EWOULDBLOCK && err != EINTR) {
            log_it(RYX_LOG_ERROR, "Some error occured in send(): %s (code %d)", ryx_strerror_(err).s, err);
            s_close_or_park(es);
            // The rest can no longer be delivered. With an empty buffer a closing socket is
            // removed at once instead of waiting for output.
            es->buf_out_size = 0;
        } else if (w > 0) {
            if (g_debug_reactor)
                log_it(RYX_LOG_DEBUG, "Output: %zu from %zu bytes are sent", (size_t)w, es->buf_out_size);
            if (es->type == DESCRIPTOR_TYPE_SOCKET_CLIENT || es->type == DESCRIPTOR_TYPE_SOCKET_UDP)
                es->last_active = now;
            if ((size_t)w > es->buf_out_size) {
                log_it(RYX_LOG_ERROR, "Wrong bytes sent, %zd more then was in buffer %zd", w - (ssize_t)es->buf_out_size,
                       (ssize_t)es->buf_out_size);
                es->buf_out_size = 0;
            } else {
                // The unsent tail moves to the front, since s_send starts at buf_out. With 1000
                // bytes held and 600 sent, 400 are moved down and go out in a later pass.
                es->buf_out_size -= (size_t)w;
                if (es->buf_out_size)
                    memmove(es->buf_out, es->buf_out + w, es->buf_out_size);
                else if (es->callbacks.write_finished_callback) {
                    // Called only when the buffer has become completely empty. The callback may
                    // fill it again, which is why buf_out_size is read once more below.
                    es->callbacks.write_finished_callback(es, es->callbacks.arg, 0);
                    if (!s_here(context, index, es))
                        return;
                }
            }
        }
    }
    if (!es->buf_out_size && !again)
        ryx_events_socket_set_writable_unsafe(es, false);
}

static void s_close_if_done(ryx_context_t *context, ryx_events_socket_t *es)
{
    // Output that s_can_send rejects would never drain, so waiting for it would keep the socket
    // forever.
    if (!es->buf_out_size || !s_can_send(es)) {
        if (g_debug_reactor)
            log_it(RYX_LOG_INFO, "Process signal to close %s sock %d (ptr %p uuid 0x%016llx) type %d [context #%u]",
                   es->remote_addr_text, es->fd, (void *)es, (unsigned long long)es->uuid, es->type, context->id);
        ryx_events_socket_remove_and_delete_unsafe(es, false);
    } else {
        if (g_debug_reactor)
            log_it(RYX_LOG_INFO, "Got signal to close %s sock %d [context #%u] type %d but buffer is not empty(%zu)",
                   es->remote_addr_text, es->fd, context->id, es->type, es->buf_out_size);
        // Waiting works only if poll reports the socket as writable. s_output then drains the
        // buffer, and the close flag, still set, brings the socket back here.
        if (!(es->flags & RYX_SOCK_WRITE))
            ryx_events_socket_set_writable_unsafe(es, true);
    }
}

static void s_handle(ryx_context_t *context, uint32_t index, ryx_events_socket_t *es, short revents, time_t now)
{
    // A callback run earlier in this pass may have emptied the slot or moved the socket to another
    // context.
    if (!es || es->context != context) {
        log_it(RYX_LOG_ATTENTION, "ryx_events_socket was destroyed earlier");
        return;
    }
    bool socket_kind = s_is_socket_kind(es->type);
    if ((socket_kind || es->type == DESCRIPTOR_TYPE_FILE || es->type == DESCRIPTOR_TYPE_TIMER) && es->fd == -1) {
        log_it(RYX_LOG_ATTENTION, "ryx_events_socket have invalid socket number");
        return;
    }
    if (g_debug_reactor)
        s_log_events(context, es, revents);

    // Only a hang-up with a pending socket error closes here. Without one, processing goes on, so
    // that input still in the kernel can be read below.
    if (revents & POLLHUP) {
        if (socket_kind) {
            int err = s_pending_error(es->fd);
            if (err) {
                log_it(RYX_LOG_DEBUG, "Socket %d error %d", es->fd, err);
                s_stop_rw(es);
                es->buf_out_size = 0;
                es->flags |= RYX_SOCK_CLOSE;
                s_call_error(es, err);
                if (!s_here(context, index, es))
                    return;
                log_it(RYX_LOG_INFO, "Socket shutdown (EPOLLHUP): %s", ryx_strerror_(err).s);
            }
        } else if (g_debug_reactor) {
            log_it(RYX_LOG_WARNING, "HUP event on esocket %p (%d) type %d", (void *)es, es->fd, es->type);
        }
    }
    if (revents & POLLNVAL) {
        log_it(RYX_LOG_WARNING, "NVAL flag armed for socket %p (%d)", (void *)es, es->fd);
        es->flags |= RYX_SOCK_CLOSE;
        // The descriptor is not open, so neither buffer can be served any more; emptying buf_out
        // also allows the removal at the end of this function.
        es->buf_in_size = es->buf_out_size = 0;
        s_call_error(es, EBADF);
        if (!s_here(context, index, es))
            return;
    }
    // The error callback may switch writing on again, so the cleared write flag alone would not
    // keep output from running after POLLERR.
    bool serve_output = true;
    if (revents & POLLERR) {
        int err = 0;
        if (es->type == DESCRIPTOR_TYPE_SOCKET_CLIENT || es->type == DESCRIPTOR_TYPE_SOCKET_LOCAL_CLIENT ||
            es->type == DESCRIPTOR_TYPE_SOCKET_LISTENING) {
            err = s_pending_error(es->fd);
            log_it(RYX_LOG_ERROR, "Socket error: %s", ryx_strerror_(err).s);
        }
        s_stop_rw(es);
        es->buf_out_size = 0;
        s_close_or_park(es);
        // Kinds not queried above, and sockets whose error was already read and cleared, report
        // EIO, so the callback does not receive 0 as an error here.
        s_call_error(es, err ? err : EIO);
        if (!s_here(context, index, es))
            return;
        serve_output = false;
    }
    bool input = revents & POLLIN;
    if ((es->type == DESCRIPTOR_TYPE_FILE || es->type == DESCRIPTOR_TYPE_PIPE) && (revents & POLLHUP) &&
        (es->flags & RYX_SOCK_READ))
        input = true; /* a pipe whose writers are gone reports only the hang-up */
    // A socket already closing or parked gets no further read callbacks, even if poll reported
    // input for it.
    if (input && !(es->flags & RYX_SOCK_CLOSE) && !es->parked) {
        s_input(context, index, es, revents, now);
        if (!s_here(context, index, es))
            return;
    }
    // Handled after input on purpose: s_input_stream has by then read what the peer sent before
    // shutting down. Going first, it would clear the read flag and lose those bytes.
    if (revents & POLLRDHUP) {
        if (socket_kind || es->type == DESCRIPTOR_TYPE_SOCKET_CLIENT_SSL) {
            s_stop_rw(es);
            es->buf_out_size = 0;
            es->flags |= RYX_SOCK_CLOSE;
        }
        if (g_debug_reactor)
            log_it(RYX_LOG_DEBUG, "RDHUP event on esocket %p (%d) type %d", (void *)es, es->fd, es->type);
    }
    // A non-blocking connect reports its end, good or bad, as writability, and SO_ERROR tells
    // which of the two it was.
    if ((revents & POLLOUT) && es->type == DESCRIPTOR_TYPE_SOCKET_CLIENT && !es->server &&
        (es->flags & RYX_SOCK_CONNECTING)) {
        int err = s_pending_error(es->fd);
        if (err == EINPROGRESS) {
            log_it(RYX_LOG_DEBUG, "Connecting with %s in progress...", es->remote_addr_text);
        } else if (err) {
            log_it(RYX_LOG_ERROR, "Connecting with %s failed, error %d: \"%s\"", es->remote_addr_text, err,
                   ryx_strerror_(err).s);
            // Here the callback runs before the socket is closed or parked, so the slot has to be
            // checked before es is changed.
            s_call_error(es, err);
            if (!s_here(context, index, es))
                return;
            s_close_or_park(es);
        } else {
            if (g_debug_reactor)
                log_it(RYX_LOG_NOTICE, "Connected with %s", es->remote_addr_text);
            // Cleared before the callback, so that the owner sees a connected socket. The poll
            // entry is refreshed afterwards, which also covers flags the callback changed.
            es->flags &= ~RYX_SOCK_CONNECTING;
            if (es->callbacks.connected_callback)
                es->callbacks.connected_callback(es);
            if (!s_here(context, index, es))
                return;
            ryx_context_poll_update(es);
        }
    }
    // Tests the flags as they are now, so data queued while connecting goes out on the same
    // POLLOUT that reported the connection.
    if (serve_output && (revents & POLLOUT) && (es->flags & RYX_SOCK_WRITE) && !(es->flags & RYX_SOCK_CONNECTING)) {
        s_output(context, index, es, now);
        if (!s_here(context, index, es))
            return;
    }
    if (es->flags & RYX_SOCK_CLOSE)
        s_close_if_done(context, es);
}

// Catches sockets that s_handle did not finish in this pass, such as one marked for closing by
// another socket's callback, or one with no events of its own. The bound is read again on each
// turn because a removal can run code that changes the arrays.
void ryx_worker_sweep_closing(ryx_context_t *context)
{
    for (uint32_t i = 0; i < context->poll_used; i++) {
        ryx_events_socket_t *es = context->poll_sockets[i];
        if (es && (es->flags & RYX_SOCK_CLOSE) && s_here(context, i, es))
            s_close_if_done(context, es);
    }
}

// Moves the occupied slots down over the empty ones and keeps their order. Slots A, empty, B,
// empty become A, B with poll_used 2, and B gets poll_index 1. It must not run while the loop is
// still handling a pass, because s_handle relies on a fixed index.
static void s_compact(ryx_context_t *context)
{
    uint32_t used = 0;
    for (uint32_t i = 0; i < context->poll_used; i++) {
        ryx_events_socket_t *es = context->poll_sockets[i];
        if (!es)
            continue;
        if (used != i) {
            context->poll_entries[used] = context->poll_entries[i];
            context->poll_sockets[used] = es;
            // The socket's own index has to follow the move, or later updates would change another
            // socket's poll entry.
            es->poll_index = used;
        }
        used++;
    }
    context->poll_used = used;
    context->poll_holes = false;
}

void ryx_worker_thread_loop(ryx_context_t *context)
{
    context->in_loop = true;
    // The flag is looked at only between passes. As poll waits without a timeout, setting it does
    // not end the wait: a descriptor must become ready or a signal arrive.
    while (!__atomic_load_n(&context->stop_requested, __ATOMIC_ACQUIRE)) {
        // The count is fixed for the pass. Entries appended by callbacks lie beyond it and were
        // not part of this poll call, so they wait for the next one.
        uint32_t count = context->poll_used;
        int ready = poll(context->poll_entries, count, -1);
        if (ready < 0) {
            int err = errno;
            if (err == EINTR)
                continue;
            log_it(RYX_LOG_ERROR, "Context thread %d got error: %d: \"%s\"", (int)context->id, err,
                   ryx_strerror_(err).s);
            break;
        }
        context->poll_ready_count = (uint32_t)ready;
        // Read once per pass and shared by its sockets, so last_active is as of the return from
        // poll, not of the single read or write.
        time_t now = ryx_time_now_monotonic();
        for (uint32_t i = 0; i < count; i++) {
            short revents = context->poll_entries[i].revents;
            // The descriptor is -1 when the slot was given up earlier in this pass, while its old
            // revents may still be there.
            if (!revents || context->poll_entries[i].fd == -1)
                continue;
            context->poll_entries[i].revents = 0;
            context->poll_cursor = i;
            s_handle(context, i, context->poll_sockets[i], revents, now);
        }
        // The order of these steps matters: the sweep can leave new holes, compaction then closes
        // them, and memory is freed last, when no handler of this pass still holds a pointer to a
        // deleted socket.
        ryx_worker_sweep_closing(context);
        if (context->poll_holes)
            s_compact(context);
        ryx_context_flush_garbage(context);
    }
    log_it(RYX_LOG_ATTENTION, "Context :%u finished", context->id);
}
