// Event reactor: queues across threads, timers and sockets deleted from their own
// callbacks, socket pairs and pipes through the poll loop, idle checks, processing
// threads and repeated start and stop.
#include "log_capture.h"
#include "reactor_support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace ryx_test;

namespace {

// What the callbacks of one event socket saw.
struct Probe {
    enum Deleter { NONE, ON_READ, ON_WRITE, ON_ERROR };
    std::atomic<int> news{0}, reads{0}, writes{0}, errors{0}, deletes{0}, finished{0};
    std::atomic<int> last_error{-1};
    std::atomic<int> assigned{-1}, unassigned{-1};
    Deleter deleter = NONE;
    bool consume = true;
    std::mutex m;
    std::string data;

    std::string text()
    {
        std::lock_guard<std::mutex> lock(m);
        return data;
    }
};

void probe_new(ryx_events_socket_t *es, void *)
{
    static_cast<Probe *>(es->callbacks.arg)->news++;
}

void probe_read(ryx_events_socket_t *es, void *arg)
{
    auto *p = static_cast<Probe *>(arg);
    p->reads++;
    if (p->consume) {
        std::lock_guard<std::mutex> lock(p->m);
        p->data.append(reinterpret_cast<char *>(es->buf_in), es->buf_in_size);
        ryx_events_socket_shrink_buf_in(es, es->buf_in_size);
    }
    if (p->deleter == Probe::ON_READ)
        ryx_events_socket_remove_and_delete_unsafe(es, false);
}

bool probe_write(ryx_events_socket_t *es, void *arg)
{
    auto *p = static_cast<Probe *>(arg);
    p->writes++;
    if (p->deleter == Probe::ON_WRITE)
        ryx_events_socket_remove_and_delete_unsafe(es, false);
    return false;
}

void probe_error(ryx_events_socket_t *es, int error)
{
    auto *p = static_cast<Probe *>(es->callbacks.arg);
    p->errors++;
    p->last_error = error;
    if (p->deleter == Probe::ON_ERROR)
        ryx_events_socket_remove_and_delete_unsafe(es, false);
}

void probe_delete(ryx_events_socket_t *, void *arg)
{
    static_cast<Probe *>(arg)->deletes++;
}

void probe_finished(ryx_events_socket_t *, void *arg, int)
{
    static_cast<Probe *>(arg)->finished++;
}

void probe_assign(ryx_events_socket_t *es, ryx_worker_t *worker)
{
    static_cast<Probe *>(es->callbacks.arg)->assigned = (int)worker->id;
}

void probe_unassign(ryx_events_socket_t *es, ryx_worker_t *worker)
{
    static_cast<Probe *>(es->callbacks.arg)->unassigned = (int)worker->id;
}

ryx_events_socket_t *wrap(int fd, int type, Probe *probe)
{
    ryx_events_socket_callbacks_t cb;
    memset(&cb, 0, sizeof(cb));
    cb.new_callback = probe_new;
    cb.read_callback = probe_read;
    cb.write_callback = probe_write;
    cb.error_callback = probe_error;
    cb.delete_callback = probe_delete;
    cb.write_finished_callback = probe_finished;
    cb.worker_assign_callback = probe_assign;
    cb.worker_unassign_callback = probe_unassign;
    cb.arg = probe;
    ryx_events_socket_t *es = ryx_events_socket_wrap_no_add(fd, &cb);
    if (es)
        es->type = type;
    return es;
}

// A connected local stream pair: [0] goes to the reactor, [1] stays with the test.
struct Pair {
    int fd[2] = {-1, -1};
    Pair() { socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fd); }
    ~Pair()
    {
        if (fd[1] >= 0)
            close(fd[1]);
    }
    void closePeer()
    {
        close(fd[1]);
        fd[1] = -1;
    }
    // Reads from the peer until `size` bytes came or nothing comes for 5 s.
    std::string readPeer(size_t size)
    {
        std::string out;
        char buf[65536];
        while (out.size() < size) {
            pollfd p = {fd[1], POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0)
                break;
            ssize_t r = read(fd[1], buf, sizeof(buf));
            if (r <= 0)
                break;
            out.append(buf, (size_t)r);
        }
        return out;
    }
};

} // namespace

// ---- Queues ----

namespace {
struct Received {
    std::mutex m;
    std::vector<uintptr_t> values;
    size_t size()
    {
        std::lock_guard<std::mutex> lock(m);
        return values.size();
    }
};
Received *g_received = nullptr;

void record_pointer(ryx_events_socket_t *, void *ptr)
{
    std::lock_guard<std::mutex> lock(g_received->m);
    g_received->values.push_back(reinterpret_cast<uintptr_t>(ptr));
}

// Distinct non-null pointer values, above 4 GiB where pointers are that wide.
uintptr_t pointer_value(size_t i)
{
    uintptr_t base = sizeof(void *) > 4 ? (uintptr_t)(((uint64_t)0x5A5A << 32) | 0x10) : (uintptr_t)0x10;
    return base + i * 8;
}
} // namespace

namespace {
// A reactor of one worker with a pointer queue that records what it receives.
struct QueueOnWorker {
    Received received;
    Reactor reactor{1};
    ryx_events_socket_t *queue = nullptr;
    QueueOnWorker()
    {
        g_received = &received;
        if (reactor.ok)
            queue = ryx_events_socket_create_type_queue_ptr_mt(reactor.worker(), record_pointer);
    }
    bool ok() const { return reactor.ok && queue; }
};
} // namespace

namespace {
// Waits until the worker has handled what this thread sent before to its add, i/o,
// delete and callback queues. Each queue keeps its order, but nothing orders one queue
// against another: poll() looks at the pipes one after the other, so a pass may see a
// later queue's message and not yet an earlier one's, and a queue is read until it is
// empty, so a call sent to it meanwhile runs in that same pass. So a marker socket goes
// through each queue in turn, and each step is waited for where it shows.
bool settled(ryx_worker_t *worker)
{
    const int bound_ms = 30000;
    Probe probe;
    Pair pair;
    ryx_events_socket_t *es = wrap(pair.fd[0], DESCRIPTOR_TYPE_SOCKET_LOCAL_CLIENT, &probe);
    if (!es || ryx_worker_add_events_socket(worker, es) != 0)
        return false;
    const uint64_t id = es->uuid;
    if (!eventually([&] { return probe.news == 1; }, bound_ms))
        return false;
    if (ryx_events_socket_write_mt(worker, id, strdup("."), 1) != 1 || pair.readPeer(1) != ".")
        return false;
    ryx_events_socket_remove_and_delete_mt(worker, id);
    if (!eventually([&] { return probe.deletes == 1; }, bound_ms))
        return false;
    return onWorker(worker, [] {}); // also: the delete above has run to its end
}
} // namespace

TEST(ReactorQueue, PointersFromAnotherThreadArriveInOrderWhileWorkerBlocked)
{
    QueueOnWorker q;
    ASSERT_TRUE(q.ok());
    Received &received = q.received;
    Reactor &reactor = q.reactor;
    ryx_events_socket_t *queue = q.queue;
    // More packets than the pipe holds: the rest waits in the spill buffer.
    const size_t count = 5000;
    {
        WorkerBlock block(reactor.worker());
        std::thread producer([&] {
            for (size_t i = 0; i < count; i++)
                ASSERT_EQ(ryx_events_socket_queue_ptr_send(queue, reinterpret_cast<void *>(pointer_value(i))), 0);
        });
        producer.join();
    }
    ASSERT_TRUE(eventually([&] { return received.size() >= count; }));
    std::lock_guard<std::mutex> lock(received.m);
    ASSERT_EQ(received.values.size(), count);
    for (size_t i = 0; i < count; i++)
        ASSERT_EQ(received.values[i], pointer_value(i)) << "at " << i;
}

TEST(ReactorQueue, OverflowThreadThatCannotStartReturnsMinusOne)
{
    QueueOnWorker q;
    ASSERT_TRUE(q.ok());
    Received &received = q.received;
    Reactor &reactor = q.reactor;
    ryx_events_socket_t *queue = q.queue;
    size_t accepted = 0;
    int refused = 0;
    {
        WorkerBlock block(reactor.worker());
        // No address space holds such a stack: the overflow thread cannot start.
        ryx_events_socket_set_overflow_stack_size(sizeof(void *) > 4 ? ((size_t)1 << 45) : ((size_t)3 << 30));
        for (size_t i = 0; i < 100000 && !refused; i++) {
            if (ryx_events_socket_queue_ptr_send(queue, reinterpret_cast<void *>(pointer_value(i))) == 0)
                accepted++;
            else
                refused++;
        }
        ryx_events_socket_set_overflow_stack_size(0);
    }
    ASSERT_EQ(refused, 1);
    ASSERT_GT(accepted, 0u);
    // What was accepted arrives; the refused pointer stays with the caller.
    ASSERT_TRUE(eventually([&] { return received.size() >= accepted; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(received.size(), accepted);
    // The queue works again once threads can start.
    ASSERT_EQ(ryx_events_socket_queue_ptr_send(queue, reinterpret_cast<void *>(pointer_value(accepted))), 0);
    EXPECT_TRUE(eventually([&] { return received.size() == accepted + 1; }));
}

namespace {
std::atomic<size_t> g_dropped{0};
size_t count_dropped(void *, size_t size)
{
    g_dropped += size / sizeof(void *);
    return size / sizeof(void *);
}
} // namespace

// A pipe that stays full past the overflow limit (120 s, a few milliseconds here): the
// overflow thread logs the loss and hands its spill buffer to the drop callback, so
// every pointer either arrives or is dropped, none twice and none lost unseen.
TEST(ReactorQueue, OverflowThreadGivesUpAfterItsLimitAndDropsTheSpill)
{
    QueueOnWorker q;
    ASSERT_TRUE(q.ok());
    q.queue->queue_drop_callback = count_dropped;
    g_dropped = 0;
    LogCapture log;
    ryx_events_socket_set_overflow_wait_ms(100);
    const size_t count = 3000;
    {
        WorkerBlock block(q.reactor.worker());
        for (size_t i = 0; i < count; i++)
            ASSERT_EQ(ryx_events_socket_queue_ptr_send(q.queue, reinterpret_cast<void *>(pointer_value(i))), 0);
        EXPECT_TRUE(eventually([] { return g_dropped > 0; }, 5000));
        EXPECT_TRUE(eventually([] { return ryx_events_socket_overflow_threads_active() == 0; }, 5000));
    }
    ryx_events_socket_set_overflow_wait_ms(0);
    ASSERT_TRUE(eventually([&] { return q.received.size() + g_dropped >= count; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(q.received.size() + g_dropped, count);
    EXPECT_GT(q.received.size(), 0u);
    const QString lost = QStringLiteral("Es %1 (fd %2) waiting timeout, data lost!")
                             .arg(QString::asprintf("%p", (void *)q.queue))
                             .arg(q.queue->fd);
    // Sends that come after a drop start a new thread, which may meet the limit too.
    EXPECT_GE(log.lines(QStringLiteral("ERR")).filter(lost).size(), 1) << lost.toStdString();
    std::lock_guard<std::mutex> lock(q.received.m);
    for (size_t i = 0; i < q.received.values.size(); i++)
        ASSERT_EQ(q.received.values[i], pointer_value(i)) << "what arrives is the front, in order";
}

// A packet whose length is no whole number of pointers is skipped; the pointers after
// it arrive.
TEST(ReactorQueue, UnalignedPacketIsSkipped)
{
    QueueOnWorker q;
    ASSERT_TRUE(q.ok());
    LogCapture log;
    ASSERT_EQ(write(q.queue->fd_write, "\1\2\3\4\5\6", 6), 6);
    ASSERT_EQ(ryx_events_socket_queue_ptr_send(q.queue, reinterpret_cast<void *>(pointer_value(1))), 0);
    ASSERT_TRUE(eventually([&] { return q.received.size() >= 1; }));
    ASSERT_TRUE(onWorker(q.reactor.worker(), [] {}));
    std::lock_guard<std::mutex> lock(q.received.m);
    EXPECT_EQ(q.received.values, std::vector<uintptr_t>{pointer_value(1)});
    EXPECT_GE(log.indexOf(QStringLiteral("[!] Read unaligned chunk [6 bytes] from pipe, skip it")), 0);
}

namespace {
struct Signals {
    std::mutex m;
    std::vector<uint64_t> values;
};
Signals *g_signals = nullptr;
void record_signal(ryx_events_socket_t *, uint64_t value)
{
    std::lock_guard<std::mutex> lock(g_signals->m);
    g_signals->values.push_back(value);
}
} // namespace

// An event socket hands its callback what was signalled, added up while the worker was
// busy.
TEST(ReactorQueue, EventSocketDeliversTheSignalledSum)
{
    Signals signals;
    g_signals = &signals;
    Reactor reactor(1);
    ASSERT_TRUE(reactor.ok);
    ryx_events_socket_t *event = ryx_events_socket_create_type_event_mt(reactor.worker(), record_signal);
    ASSERT_NE(event, nullptr);
    ASSERT_TRUE(settled(reactor.worker()));
    ASSERT_EQ(ryx_events_socket_event_signal(event, 5), 0);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lock(signals.m);
        return !signals.values.empty();
    }));
    {
        WorkerBlock block(reactor.worker());
        ASSERT_EQ(ryx_events_socket_event_signal(event, 2), 0);
        ASSERT_EQ(ryx_events_socket_event_signal(event, 40), 0);
    }
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lock(signals.m);
        return signals.values.size() >= 2;
    }));
    ASSERT_TRUE(settled(reactor.worker()));
    std::lock_guard<std::mutex> lock(signals.m);
    EXPECT_EQ(signals.values, (std::vector<uint64_t>{5, 42}));
    EXPECT_EQ(ryx_events_socket_event_signal(nullptr, 1), -1);
}

TEST(ReactorQueue, InputsOfEveryWorkerReachEveryWorker)
{
    Reactor reactor(2);
    ASSERT_TRUE(reactor.ok);
    ASSERT_EQ(ryx_events_thread_get_count(), 2u);
    for (uint32_t j = 0; j < 2; j++) {
        ryx_worker_t *w = reactor.worker(j);
        for (uint32_t k = 0; k < 2; k++) {
            ryx_worker_t *target = reactor.worker(k);
            EXPECT_EQ(w->add_inputs[k]->target_queue, target->add_queue);
            EXPECT_EQ(w->delete_inputs[k]->target_queue, target->delete_queue);
            EXPECT_EQ(w->io_inputs[k]->target_queue, target->io_queue);
            EXPECT_EQ(w->reassign_inputs[k]->target_queue, target->reassign_queue);
        }
    }
    // A formatted write through worker 0's input lands on worker 1's socket.
    Probe probe;
    Pair pair;
    ryx_events_socket_t *es = wrap(pair.fd[0], DESCRIPTOR_TYPE_SOCKET_LOCAL_CLIENT, &probe);
    uint64_t id = es->uuid;
    ASSERT_EQ(ryx_worker_add_events_socket(reactor.worker(1), es), 0);
    ASSERT_TRUE(eventually([&] { return probe.news == 1; }));
    size_t sent = 0;
    ASSERT_TRUE(onWorker(reactor.worker(0), [&] {
        sent = ryx_events_socket_write_f_inter(reactor.worker(0)->io_inputs[1], id, "n=%d", 7);
    }));
    EXPECT_EQ(sent, 3u);
    EXPECT_EQ(pair.readPeer(4), std::string("n=7\0", 4));
}

// A queue input writes into its queue's pipe through a descriptor it only borrows:
// deleting one of a queue's two inputs, on the worker or by id, leaves that descriptor
// open and the same pipe (not a number reused since), and the other input still reaches
// the queue's callback.
TEST(ReactorQueue, DeletingOneOfTwoInputsLeavesTheQueueOpen)
{
    struct Row {
        const char *name;
        bool by_id;
    } rows[] = {
        {"deleted on its worker", false},
        {"deleted by id from another thread", true},
    };
    QueueOnWorker q;
    ASSERT_TRUE(q.ok());
    ryx_worker_t *worker = q.reactor.worker();
    const int fd = q.queue->fd_write;
    struct stat pipe_before;
    ASSERT_EQ(fstat(fd, &pipe_before), 0);
    // The inputs are reached by id on the worker: one whose descriptor went bad is gone.
    auto input = [worker](uint64_t id) { return ryx_context_find(worker->context, id); };
    size_t expected = 0;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        uint64_t ids[2] = {0, 0};
        ASSERT_TRUE(onWorker(worker, [&] {
            for (uint64_t &id : ids) {
                ryx_events_socket_t *es = ryx_events_socket_queue_ptr_create_input(q.queue);
                if (!es)
                    return;
                es->keep_open_on_error = true; // as the workers' own inputs
                if (ryx_worker_add_events_socket(worker, es) == 0) // at once on its own thread
                    id = es->uuid;
            }
        }));
        ASSERT_TRUE(ids[0] && ids[1]);
        if (r.by_id) {
            ryx_events_socket_remove_and_delete_mt(worker, ids[0]);
            ASSERT_TRUE(settled(worker)); // the delete queue has run past it
        } else {
            ASSERT_TRUE(onWorker(worker, [&] { ryx_events_socket_remove_and_delete_unsafe(input(ids[0]), false); }));
        }
        EXPECT_NE(fcntl(fd, F_GETFD), -1) << "errno " << errno;
        struct stat pipe_after = {};
        EXPECT_EQ(fstat(fd, &pipe_after), 0);
        EXPECT_TRUE(pipe_after.st_dev == pipe_before.st_dev && pipe_after.st_ino == pipe_before.st_ino)
            << "descriptor " << fd << " no longer names the queue's pipe";
        int sent = -1;
        ASSERT_TRUE(onWorker(worker, [&] {
            if (ryx_events_socket_t *es = input(ids[1]))
                sent = ryx_events_socket_queue_ptr_send_to_input(es, reinterpret_cast<void *>(pointer_value(expected)));
        }));
        EXPECT_EQ(sent, 0);
        expected++;
        EXPECT_TRUE(eventually([&] { return q.received.size() >= expected; }, 10000));
        ASSERT_TRUE(onWorker(worker, [&] {
            if (ryx_events_socket_t *es = input(ids[1]))
                ryx_events_socket_remove_and_delete_unsafe(es, false);
        }));
        std::lock_guard<std::mutex> lock(q.received.m);
        ASSERT_EQ(q.received.values.size(), expected);
        EXPECT_EQ(q.received.values.back(), pointer_value(expected - 1));
    }
}

// Each i/o message applies its set flags, then its clear flags, to the socket and its
// poll entry.
TEST(ReactorQueue, IoMessageSetsThenClearsFlags)
{
    struct Row {
        const char *name;
        uint32_t initial, set, clear, expected;
    } rows[] = {
        {"set and clear read", RYX_SOCK_READ, RYX_SOCK_READ, RYX_SOCK_READ, 0},
        {"set write", RYX_SOCK_READ, RYX_SOCK_WRITE, 0, RYX_SOCK_READ | RYX_SOCK_WRITE},
        {"clear read, set write", RYX_SOCK_READ, RYX_SOCK_WRITE, RYX_SOCK_READ, RYX_SOCK_WRITE},
        {"set and clear write", 0, RYX_SOCK_WRITE, RYX_SOCK_WRITE, 0},
        {"set read", 0, RYX_SOCK_READ, 0, RYX_SOCK_READ},
        {"set connecting", 0, RYX_SOCK_CONNECTING, 0, RYX_SOCK_CONNECTING},
        {"clear connecting", RYX_SOCK_CONNECTING | RYX_SOCK_READ, 0, RYX_SOCK_CONNECTING, RYX_SOCK_READ},
    };
    Reactor reactor(1);
    ASSERT_TRUE(reactor.ok);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // The read end of a pipe never becomes writable: the poll loop leaves the flags alone.
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
        Probe probe;
        ryx_events_socket_t *es = wrap(fds[0], DESCRIPTOR_TYPE_PIPE, &probe);
        es->flags = r.initial;
        const uint64_t id = es->uuid;
        ASSERT_EQ(ryx_worker_add_events_socket(reactor.worker(), es), 0);
        ASSERT_TRUE(settled(reactor.worker())); // added before the message comes
        auto *msg = static_cast<ryx_events_socket_io_message_t *>(calloc(1, sizeof(ryx_events_socket_io_message_t)));
        msg->socket_id = id;
        msg->set_flags = r.set;
        msg->clear_flags = r.clear;
        ASSERT_EQ(ryx_events_socket_queue_ptr_send(reactor.worker()->io_queue, msg), 0);
        ASSERT_TRUE(settled(reactor.worker()));
        uint32_t flags = 0;
        short events = 0;
        ASSERT_TRUE(onWorker(reactor.worker(), [&] {
            flags = es->flags & (RYX_SOCK_READ | RYX_SOCK_WRITE | RYX_SOCK_CONNECTING);
            events = reactor.worker()->context->poll_entries[es->poll_index].events;
            ryx_events_socket_remove_and_delete_unsafe(es, false);
        }));
        close(fds[1]);
        EXPECT_EQ(flags, r.expected);
        EXPECT_EQ((events & POLLIN) != 0, (r.expected & RYX_SOCK_READ) != 0);
        EXPECT_EQ((events & POLLOUT) != 0, (r.expected & (RYX_SOCK_WRITE | RYX_SOCK_CONNECTING)) != 0);
    }
}

// Messages that reach a worker after their socket has gone are reported there and
// released with their data (the leak check sees what is not).
TEST(ReactorQueue, MessagesForAGoneSocketAreReportedAndReleased)
{
    Probe probe;
    Pair pair;
    Reactor reactor(1);
    ASSERT_TRUE(reactor.ok);
    ryx_events_socket_t *es = wrap(pair.fd[0], DESCRIPTOR_TYPE_SOCKET_LOCAL_CLIENT, &probe);
    const uint64_t id = es->uuid;
    ASSERT_EQ(ryx_worker_add_events_socket(reactor.worker(), es), 0);
    ASSERT_TRUE(eventually([&] { return probe.news == 1; }));
    ASSERT_TRUE(onWorker(reactor.worker(), [&] { ryx_events_socket_remove_and_delete_unsafe(es, false); }));
    EXPECT_EQ(probe.deletes, 1);
    LogCapture log;
    EXPECT_EQ(ryx_events_socket_write_mt(reactor.worker(), id, strdup("ten bytes!"), 10), 10u);
    EXPECT_EQ(ryx_events_socket_write_f_mt(reactor.worker(), id, "%d", 12345), 5u);
    ryx_events_socket_set_writable_mt(reactor.worker(), id, true);
    ryx_events_socket_set_readable_mt(reactor.worker(), id, false);
    ryx_events_socket_remove_and_delete_mt(reactor.worker(), id);
    ryx_timerfd_reset_mt(reactor.worker(), id);
    ASSERT_TRUE(settled(reactor.worker()));
    const QString lost = QStringLiteral("[INF] [ryx_worker] We got i/o message for esocket %1 thats now not in list. Lost %2 data");
    EXPECT_TRUE(log.contains(lost.arg(id).arg(10)));
    EXPECT_TRUE(log.contains(lost.arg(id).arg(6)));
    EXPECT_EQ(log.lines().filter(lost.arg(id).arg(0)).size(), 2);
    EXPECT_EQ(probe.deletes, 1);
    EXPECT_EQ(probe.errors, 0);
}

// A socket deleted by id from another thread is deleted once, on its worker, and its
// id leaves the worker's table.
TEST(ReactorQueue, DeleteByIdRemovesTheSocketOnce)
{
    Probe probe;
    Pair pair;
    Reactor reactor(1);
    ASSERT_TRUE(reactor.ok);
    ryx_events_socket_t *es = wrap(pair.fd[0], DESCRIPTOR_TYPE_SOCKET_LOCAL_CLIENT, &probe);
    const uint64_t id = es->uuid;
    ASSERT_EQ(ryx_worker_add_events_socket(reactor.worker(), es), 0);
    ASSERT_TRUE(eventually([&] { return probe.news == 1; }));
    uint32_t before = 0, after = 0, polled_before = 0, polled_after = 0;
    ASSERT_TRUE(onWorker(reactor.worker(), [&] {
        before = reactor.worker()->context->socket_count;
        polled_before = reactor.worker()->context->poll_used;
    }));
    ryx_events_socket_remove_and_delete_mt(reactor.worker(), id);
    ryx_events_socket_remove_and_delete_mt(reactor.worker(), id);
    ASSERT_TRUE(settled(reactor.worker()));
    bool found = true;
    ASSERT_TRUE(onWorker(reactor.worker(), [&] {
        after = reactor.worker()->context->socket_count;
        found = ryx_context_find(reactor.worker()->context, id) != nullptr;
    }));
    // The holes left are gone at the end of their pass, which a call may still share.
    EXPECT_TRUE(eventually([&] {
        onWorker(reactor.worker(), [&] { polled_after = reactor.worker()->context->poll_used; });
        return polled_after == polled_before - 1;
    })) << polled_after << " of " << polled_before;
    EXPECT_EQ(probe.deletes, 1);
    EXPECT_FALSE(found);
    EXPECT_EQ(after, before - 1);
    // The peer sees the descriptor closed.
    char c;
    EXPECT_EQ(read(pair.fd[1], &c, 1), 0);
}

// The read and write flags set and cleared by id from another thread, one step after
// the other.
TEST(ReactorQueue, ReadableAndWritableById)
{
    Reactor reactor(1);
    ASSERT_TRUE(reactor.ok);
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
    Probe probe;
    ryx_events_socket_t *es = wrap(fds[0], DESCRIPTOR_TYPE_PIPE, &probe); // never writable
    const uint64_t id = es->uuid;
    ASSERT_EQ(ryx_worker_add_events_socket(reactor.worker(), es), 0);
    ASSERT_TRUE(settled(reactor.worker()));
    struct Step {
        bool write, on;
        uint32_t expected;
    } steps[] = {
        {true, true, RYX_SOCK_READ | RYX_SOCK_WRITE},
        {false, false, RYX_SOCK_WRITE},
        {true, false, 0},
        {false, true, RYX_SOCK_READ},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.expected);
        if (step.write)
            ryx_events_socket_set_writable_mt(reactor.worker(), id, step.on);
        else
            ryx_events_socket_set_readable_mt(reactor.worker(), id, step.on);
        ASSERT_TRUE(settled(reactor.worker()));
        uint32_t flags = 0;
        ASSERT_TRUE(onWorker(reactor.worker(), [&] { flags = es->flags & (RYX_SOCK_READ | RYX_SOCK_WRITE); }));
        EXPECT_EQ(flags, step.expected);
    }
    ASSERT_TRUE(onWorker(reactor.worker(), [&] { ryx_events_socket_remove_and_delete_unsafe(es, false); }));
    close(fds[1]);
}

// A socket marked for closing takes no more output.
TEST(ReactorQueue, WriteToClosingSocketQueuesNothing)
{
    Probe probe;
    Pair pair;
    Reactor reactor(1);
    ASSERT_TRUE(reactor.ok);
    ryx_events_socket_t *es = wrap(pair.fd[0], DESCRIPTOR_TYPE_SOCKET_LOCAL_CLIENT, &probe);
    ASSERT_EQ(ryx_worker_add_events_socket(reactor.worker(), es), 0);
    ASSERT_TRUE(eventually([&] { return probe.news == 1; }));
    size_t open_write = 0, closing_write = 1, queued = 1;
    ASSERT_TRUE(onWorker(reactor.worker(), [&] {
        open_write = ryx_events_socket_write_unsafe(es, "abc", 3);
        es->flags |= RYX_SOCK_CLOSE;
        closing_write = ryx_events_socket_write_unsafe(es, "defg", 4);
        queued = es->buf_out_size;
    }));
    EXPECT_EQ(open_write, 3u);
    EXPECT_EQ(closing_write, 0u);
    EXPECT_EQ(queued, 3u);
    EXPECT_EQ(pair.readPeer(10), "abc"); // what came before the close still goes out
    EXPECT_TRUE(eventually([&] { return probe.deletes == 1; }));
}

// Callbacks sent to a worker run on its thread, where it is the current worker, in
// the order sent.
TEST(ReactorQueue, CallbacksRunOnTheWorkerInOrder)
{
    Reactor reactor(2);
    ASSERT_TRUE(reactor.ok);
    EXPECT_EQ(ryx_worker_get_current(), nullptr);
    ryx_worker_t *current = nullptr;
    ASSERT_TRUE(onWorker(reactor.worker(1), [&] { current = ryx_worker_get_current(); }));
    EXPECT_EQ(current, reactor.worker(1));
    struct Arg {
        std::vector<int> *order;
        int value;
    };
    std::vector<int> order;
    std::vector<Arg> args;
    for (int i = 0; i < 100; i++)
        args.push_back(Arg{&order, i});
    for (Arg &a : args)
        ASSERT_EQ(ryx_worker_exec_callback_on(reactor.worker(1),
                                              [](void *p) {
                                                  auto *arg = static_cast<Arg *>(p);
                                                  arg->order->push_back(arg->value);
                                              },
                                              &a),
                  0);
    ASSERT_TRUE(onWorker(reactor.worker(1), [] {}));
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; i++)
        ASSERT_EQ(order[size_t(i)], i);
    EXPECT_EQ(ryx_worker_exec_callback_on(nullptr, [](void *) {}, nullptr), -1);
    EXPECT_EQ(ryx_worker_exec_callback_on(reactor.worker(0), nullptr, nullptr), -1);
}

// ---- Timers ----

namespace {
struct TimerState {
    std::atomic<int> runs{0};
    int repeat_until = 0; // returns true while runs < repeat_until
    bool delete_self = false;
    ryx_timerfd_t *timer = nullptr;
    ryx_events_socket_t *victim = nullptr; // deleted by the timer
    Probe *victim_probe = nullptr;
};

bool timer_callback(void *arg)
{
    auto *s = static_cast<TimerState *>(arg);
    int runs = ++s->runs;
    if (s->victim) {
        ryx_events_socket_remove_and_delete_unsafe(s->victim, false);
        s->victim = nullptr;
        return true;
    }
    if (s->delete_self) {
        ryx_timerfd_delete_unsafe(s->timer);
        return true; // asks for another round from a deleted timer
    }
    return runs < s->repeat_until;
}

// The victim's delete callback releases the timer that is deleting it, as a request does.
void victim_delete(ryx_events_socket_t *, void *arg)
{
    auto *s = static_cast<TimerState *>(arg);
    s->victim_probe->deletes++;
    ryx_timerfd_delete_unsafe(s->timer);
}
} // namespace

TEST(ReactorTimer, RunsWhileCallbackAsksThenStops)
{
    struct Row {
        int repeat_until;
        int runs;
    } rows[] = {{0, 1}, {4, 4}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.repeat_until);
        TimerState state;
        state.repeat_until = row.repeat_until;
        Reactor reactor(1);
        ASSERT_TRUE(reactor.ok);
        ASSERT_NE(ryx_timerfd_start_on_worker(reactor.worker(), 5, timer_callback, &state), nullptr);
        ASSERT_TRUE(eventually([&] { return state.runs >= row.runs; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        EXPECT_EQ(state.runs, row.runs);
    }
}

TEST(ReactorTimer, TimerDeletingItselfRunsOnce)
{
    TimerState state;
    state.delete_self = true;
    Reactor reactor(1);
    ASSERT_TRUE(reactor.ok);
    ASSERT_TRUE(onWorker(reactor.worker(), [&] {
        state.timer = ryx_timerfd_start_on_worker(reactor.worker(), 5, timer_callback, &state);
    }));
    ASSERT_NE(state.timer, nullptr);
    ASSERT_TRUE(eventually([&] { return state.runs >= 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(state.runs, 1);
}

TEST(ReactorTimer, TimerDeletingSocketWhoseDeleteCallbackDeletesTheTimer)
{
    TimerState state;
    Probe probe;
    state.victim_probe = &probe;
    Pair pair;
    Reactor reactor(1);
    ASSERT_TRUE(reactor.ok);
    ASSERT_TRUE(onWorker(reactor.worker(), [&] {
        ryx_events_socket_t *es = wrap(pair.fd[0], DESCRIPTOR_TYPE_SOCKET_LOCAL_CLIENT, &probe);
        ryx_events_socket_callbacks_t only_delete;
        memset(&only_delete, 0, sizeof(only_delete));
        only_delete.delete_callback = victim_delete;
        only_delete.arg = &state;
        es->callbacks = only_delete;
        ASSERT_EQ(ryx_worker_add_events_socket(reactor.worker(), es), 0);
        state.victim = es;
        state.timer = ryx_timerfd_start_on_worker(reactor.worker(), 5, timer_callback, &state);
    }));
    ASSERT_TRUE(eventually([&] { return probe.deletes >= 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(state.runs, 1);
    EXPECT_EQ(probe.deletes, 1);
}

// A reset by id re-arms the timer for a whole interval from when the worker gets it;
// a delete by id ends it before it fires.
TEST(ReactorTimer, ResetAndDeleteById)
{
    Reactor reactor(1);
    ASSERT_TRUE(reactor.ok);
    const auto start = std::chrono::steady_clock::now();
    std::atomic<int64_t> fired_ms{-1};
    struct Fire {
        std::atomic<int64_t> *fired_ms;
        std::chrono::steady_clock::time_point start;
    } fire{&fired_ms, start};
    ryx_timerfd_t *timer = ryx_timerfd_start_on_worker(
        reactor.worker(), 1000,
        [](void *arg) {
            auto *f = static_cast<Fire *>(arg);
            *f->fired_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - f->start).count();
            return false;
        },
        &fire);
    ASSERT_NE(timer, nullptr);
    TimerState doomed;
    ryx_timerfd_t *deleted = ryx_timerfd_start_on_worker(reactor.worker(), 1000, timer_callback, &doomed);
    ASSERT_NE(deleted, nullptr);
    ASSERT_TRUE(settled(reactor.worker())); // both timers are on the worker
    ryx_timerfd_delete_mt(reactor.worker(), deleted->socket_id);

    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const int64_t reset_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    ryx_timerfd_reset_mt(reactor.worker(), timer->socket_id);
    ASSERT_TRUE(eventually([&] { return fired_ms >= 0; }));
    // Later than this, a worker slow to take the reset could meet the first expiry.
    if (reset_ms >= 600)
        GTEST_SKIP() << "the reset came too late to tell (" << reset_ms << " ms)";
    EXPECT_GE(fired_ms, reset_ms + 1000);
    EXPECT_EQ(doomed.runs, 0);
}

// ---- Sockets ----

namespace {
// A connected TCP pair on 127.0.0.1: *client non-blocking, *peer blocking.
bool tcp_pair(int *client, int *peer)
{
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    bool ok = bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0 && listen(listener, 1) == 0 &&
              getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len) == 0;
    *client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ok = ok && connect(*client, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0;
    *peer = ok ? accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    close(listener);
    ok = ok && *peer >= 0 && fcntl(*client, F_SETFL, O_NONBLOCK) == 0;
    return ok;
}
} // namespace

TEST(ReactorSocket, SocketDeletingItselfFromItsCallback)
{
    for (Probe::Deleter deleter : {Probe::ON_READ, Probe::ON_WRITE, Probe::ON_ERROR}) {
        SCOPED_TRACE(deleter);
        Probe probe;
        probe.deleter = deleter;
        Pair pair;
        Reactor reactor(1);
        ASSERT_TRUE(reactor.ok);
        ryx_events_socket_t *es = nullptr;
        if (deleter == Probe::ON_ERROR) {
            // A connection the peer resets reaches the error callback.
            int fd = -1, peer = -1;
            ASSERT_TRUE(tcp_pair(&fd, &peer));
            es = wrap(fd, DESCRIPTOR_TYPE_SOCKET_CLIENT, &probe);
            linger hard = {1, 0};
            setsockopt(peer, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
            close(peer);
        } else {
            es = wrap(pair.fd[0], DESCRIPTOR_TYPE_SOCKET_LOCAL_CLIENT, &probe);
            if (deleter == Probe::ON_WRITE)
                es->flags |= RYX_SOCK_WRITE;
        }
        ASSERT_EQ(ryx_worker_add_events_socket(reactor.worker(), es), 0);
        if (deleter == Probe::ON_READ) {
            ASSERT_EQ(write(pair.fd[1], "ping", 4), 4);
        }
        ASSERT_TRUE(eventually([&] { return probe.deletes >= 1; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_EQ(probe.deletes, 1);
        if (deleter == Probe::ON_ERROR) {
            EXPECT_EQ(probe.last_error, ECONNRESET);
        }
        // Only the worker's own sockets are left.
        uint32_t count = 0;
        ASSERT_TRUE(onWorker(reactor.worker(), [&] { count = reactor.worker()->context->socket_count; }));
        uint32_t own = 0;
        ASSERT_TRUE(onWorker(reactor.worker(), [&] {
            ryx_events_socket_t *s, *tmp;
            HASH_ITER(hh, reactor.worker()->context->socket_table, s, tmp)
            if (s->callbacks.arg != &probe)
                own++;
        }));
        EXPECT_EQ(count, own);
    }
}

TEST(ReactorSocket, PartialWritesArriveWholeAndFinishOnce)
{
    Probe probe;
    Pair pair;
    int small = 4096;
    setsockopt(pair.fd[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
    setsockopt(pair.fd[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    Reactor reactor(1);
    ASSERT_TRUE(reactor.ok);
    ryx_events_socket_t *es = wrap(pair.fd[0], DESCRIPTOR_TYPE_SOCKET_LOCAL_CLIENT, &probe);
    uint64_t id = es->uuid;
    ASSERT_EQ(ryx_worker_add_events_socket(reactor.worker(), es), 0);
    ASSERT_TRUE(eventually([&] { return probe.news == 1; }));
    const size_t size = 1 << 20;
    std::string expected(size, '\0');
    for (size_t i = 0; i < size; i++)
        expected[i] = (char)(i * 31 + i / 4096);
    void *data = malloc(size);
    memcpy(data, expected.data(), size);
    ASSERT_EQ(ryx_events_socket_write_mt(reactor.worker(), id, data, size), size);
    std::string got = pair.readPeer(size);
    EXPECT_EQ(got.size(), size);
    EXPECT_TRUE(got == expected);
    EXPECT_TRUE(eventually([&] { return probe.finished == 1; }));
    // A formatted write carries its zero byte.
    EXPECT_EQ(ryx_events_socket_write_f_mt(reactor.worker(), id, "%s", "ok"), 2u);
    EXPECT_EQ(pair.readPeer(3), std::string("ok\0", 3));
}

TEST(ReactorSocket, PeerCloseDeliversDataThenDeletes)
{
    Probe probe;
    Pair pair;
    Reactor reactor(1);
    ASSERT_TRUE(reactor.ok);
    ASSERT_EQ(ryx_worker_add_events_socket(reactor.worker(), wrap(pair.fd[0], DESCRIPTOR_TYPE_SOCKET_LOCAL_CLIENT, &probe)), 0);
    ASSERT_EQ(write(pair.fd[1], "last words", 10), 10);
    pair.closePeer();
    ASSERT_TRUE(eventually([&] { return probe.deletes == 1; }));
    EXPECT_EQ(probe.text(), "last words");
    EXPECT_EQ(probe.errors, 0);
}

// The peer writes what its buffers take and closes before the reader starts: far more
// than the reader's input buffer holds waits in the kernel behind the hang-up.
TEST(ReactorSocket, PeerCloseAfterMoreThanOneBufferDeliversEveryByte)
{
    const int types[] = {DESCRIPTOR_TYPE_SOCKET_CLIENT, DESCRIPTOR_TYPE_SOCKET_LOCAL_CLIENT, DESCRIPTOR_TYPE_PIPE};
    for (int type : types) {
        SCOPED_TRACE(type);
        int fds[2] = {-1, -1};
        if (type == DESCRIPTOR_TYPE_SOCKET_CLIENT)
            ASSERT_TRUE(tcp_pair(&fds[0], &fds[1]));
        else if (type == DESCRIPTOR_TYPE_SOCKET_LOCAL_CLIENT)
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        else
            ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        fcntl(fds[0], F_SETFL, O_NONBLOCK);
        fcntl(fds[1], F_SETFL, O_NONBLOCK);
        std::string sent;
        for (int block = 0; sent.size() < (1u << 20); block++) {
            std::string piece(4096, (char)block);
            ssize_t w = write(fds[1], piece.data(), piece.size());
            if (w <= 0)
                break; /* the kernel's buffers are full */
            sent.append(piece, 0, (size_t)w);
        }
        close(fds[1]);
        ASSERT_GT(sent.size(), 16384u);
        Probe probe;
        Reactor reactor(1);
        ASSERT_TRUE(reactor.ok);
        ryx_events_socket_t *es = wrap(fds[0], type, &probe);
        es->buf_in_capacity = 4096;
        ASSERT_EQ(ryx_worker_add_events_socket(reactor.worker(), es), 0);
        ASSERT_TRUE(eventually([&] { return probe.deletes == 1 || probe.errors == 1; }));
        EXPECT_EQ(probe.text().size(), sent.size());
        EXPECT_TRUE(probe.text() == sent);
        if (type == DESCRIPTOR_TYPE_PIPE)
            EXPECT_EQ(probe.last_error, RYX_SOCK_END_OF_INPUT);
        else
            EXPECT_EQ(probe.errors, 0);
    }
}

TEST(ReactorSocket, PipeEndOfInputReportedOnce)
{
    Probe probe;
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
    Reactor reactor(1);
    ASSERT_TRUE(reactor.ok);
    ASSERT_EQ(ryx_worker_add_events_socket(reactor.worker(), wrap(fds[0], DESCRIPTOR_TYPE_PIPE, &probe)), 0);
    ASSERT_EQ(write(fds[1], "abc", 3), 3);
    ASSERT_TRUE(eventually([&] { return probe.text() == "abc"; }));
    ASSERT_EQ(write(fds[1], "de", 2), 2);
    close(fds[1]);
    ASSERT_TRUE(eventually([&] { return probe.errors >= 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(probe.text(), "abcde");
    EXPECT_EQ(probe.errors, 1);
    EXPECT_EQ(probe.last_error, RYX_SOCK_END_OF_INPUT);
    EXPECT_EQ(probe.deletes, 0); // left open for its owner
}

TEST(ReactorSocket, LastingErrorReportedOnce)
{
    struct Row {
        bool keep_open;
        int deletes;
    } rows[] = {{true, 0}, {false, 1}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.keep_open);
        Probe probe;
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
        Reactor reactor(1);
        ASSERT_TRUE(reactor.ok);
        // A pipe's write end whose reader is gone stays in error.
        ryx_events_socket_t *es = wrap(fds[1], DESCRIPTOR_TYPE_PIPE, &probe);
        es->flags = 0;
        es->keep_open_on_error = row.keep_open;
        close(fds[0]);
        ASSERT_EQ(ryx_worker_add_events_socket(reactor.worker(), es), 0);
        ASSERT_TRUE(eventually([&] { return probe.errors >= 1; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(probe.errors, 1);
        EXPECT_EQ(probe.deletes, row.deletes);
    }
}

TEST(ReactorSocket, FullInputBufferOnStreamClosesWithEnobufs)
{
    Probe probe;
    probe.consume = false;
    Pair pair;
    Reactor reactor(1);
    ASSERT_TRUE(reactor.ok);
    ASSERT_EQ(ryx_worker_add_events_socket(reactor.worker(), wrap(pair.fd[0], DESCRIPTOR_TYPE_SOCKET_LOCAL_CLIENT, &probe)), 0);
    std::string chunk(16384, 'x');
    for (int i = 0; i < 200 && probe.deletes == 0; i++) {
        pollfd p = {pair.fd[1], POLLOUT, 0};
        poll(&p, 1, 100);
        send(pair.fd[1], chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    ASSERT_TRUE(eventually([&] { return probe.deletes == 1; }));
    EXPECT_EQ(probe.errors, 1);
    EXPECT_EQ(probe.last_error, ENOBUFS);
}

TEST(ReactorSocket, IdleClientTimesOutAndKeptOneStays)
{
    Probe idle, kept;
    Pair a, b;
    Reactor reactor(1, 1); // idle limit 1 s, checked every 500 ms
    ASSERT_TRUE(reactor.ok);
    ASSERT_EQ(ryx_worker_connection_timeout(), 1u);
    ryx_events_socket_t *keep = wrap(b.fd[0], DESCRIPTOR_TYPE_SOCKET_CLIENT, &kept);
    keep->keep_open_on_error = true;
    ASSERT_EQ(ryx_worker_add_events_socket(reactor.worker(), wrap(a.fd[0], DESCRIPTOR_TYPE_SOCKET_CLIENT, &idle)), 0);
    ASSERT_EQ(ryx_worker_add_events_socket(reactor.worker(), keep), 0);
    ASSERT_TRUE(eventually([&] { return idle.deletes == 1; }, 6000));
    EXPECT_EQ(idle.last_error, ETIMEDOUT);
    EXPECT_EQ(kept.errors, 0);
    EXPECT_EQ(kept.deletes, 0);
}

// The idle check, run at once on the worker: a CLIENT socket silent for the whole limit
// gets ETIMEDOUT and is marked for closing; one silent for less, one kept open on
// errors and other kinds of socket are left alone.
TEST(ReactorSocket, IdleCheckClosesClientsSilentForTheLimit)
{
    struct Row {
        const char *name;
        int type;
        time_t silent;
        bool keep_open;
        bool closes;
    } rows[] = {
        {"silent for the limit", DESCRIPTOR_TYPE_SOCKET_CLIENT, 10, false, true},
        {"silent for longer", DESCRIPTOR_TYPE_SOCKET_CLIENT, 25, false, true},
        {"silent for a second less", DESCRIPTOR_TYPE_SOCKET_CLIENT, 9, false, false},
        {"kept open on errors", DESCRIPTOR_TYPE_SOCKET_CLIENT, 100, true, false},
        {"local client", DESCRIPTOR_TYPE_SOCKET_LOCAL_CLIENT, 100, false, false},
    };
    Reactor reactor(1, 10); // checked every 5 s: not during this test
    ASSERT_TRUE(reactor.ok);
    ryx_worker_t *worker = reactor.worker();
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        Probe probe;
        Pair pair;
        ryx_events_socket_t *es = wrap(pair.fd[0], r.type, &probe);
        es->keep_open_on_error = r.keep_open;
        ASSERT_EQ(ryx_worker_add_events_socket(worker, es), 0);
        ASSERT_TRUE(eventually([&] { return probe.news == 1; }));
        bool closing = false;
        ASSERT_TRUE(onWorker(worker, [&] {
            es->last_active = ryx_time_now_monotonic() - r.silent;
            worker->activity_timer->callback(worker->activity_timer->callback_arg);
            closing = (es->flags & RYX_SOCK_CLOSE) != 0;
            ryx_events_socket_remove_and_delete_unsafe(es, false);
        }));
        EXPECT_EQ(closing, r.closes);
        EXPECT_EQ(probe.errors, r.closes ? 1 : 0);
        if (r.closes) {
            EXPECT_EQ(probe.last_error, ETIMEDOUT);
        }
    }
}

// What the owner takes from the input buffer leaves the rest at its front; output put
// before what is queued goes out first and makes the socket writable, or is refused
// whole when it does not fit.
TEST(ReactorSocket, BufferHelpersKeepTheRestInOrder)
{
    Probe probe;
    ryx_events_socket_t *es = wrap(-1, DESCRIPTOR_TYPE_SOCKET_LOCAL_CLIENT, &probe);
    ASSERT_NE(es, nullptr);
    auto fill = [es](const char *text) {
        es->buf_in_size = strlen(text);
        memcpy(es->buf_in, text, es->buf_in_size);
    };
    auto rest = [es] { return std::string(reinterpret_cast<char *>(es->buf_in), es->buf_in_size); };
    char out[16] = {};
    fill("abcdef");
    EXPECT_EQ(ryx_events_socket_pop_from_buf_in(es, out, 2), 2u);
    EXPECT_EQ(std::string(out, 2), "ab");
    EXPECT_EQ(rest(), "cdef");
    EXPECT_EQ(ryx_events_socket_pop_from_buf_in(es, out, sizeof(out)), 4u);
    EXPECT_EQ(std::string(out, 4), "cdef");
    EXPECT_EQ(rest(), "");
    EXPECT_EQ(ryx_events_socket_pop_from_buf_in(es, out, sizeof(out)), 0u);
    fill("abcdef");
    ryx_events_socket_shrink_buf_in(es, 4);
    EXPECT_EQ(rest(), "ef");
    ryx_events_socket_shrink_buf_in(es, 3);
    EXPECT_EQ(rest(), "");

    es->flags &= ~RYX_SOCK_WRITE;
    memcpy(es->buf_out, "xyz", 3);
    es->buf_out_size = 3;
    EXPECT_EQ(ryx_events_socket_insert_buf_out(es, "12", 2), 2);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(es->buf_out), es->buf_out_size), "12xyz");
    EXPECT_TRUE(es->flags & RYX_SOCK_WRITE);
    const std::string big(es->buf_out_capacity - es->buf_out_size + 1, 'b');
    EXPECT_EQ(ryx_events_socket_insert_buf_out(es, big.data(), big.size()), -12);
    EXPECT_EQ(es->buf_out_size, 5u);
    ryx_events_socket_delete_unsafe(es, false);
    EXPECT_EQ(probe.deletes, 0); // deleting alone calls no callback
}

TEST(ReactorSocket, ReassignMovesOnceWhenAskedOnce)
{
    Probe probe;
    Pair pair;
    Reactor reactor(2);
    ASSERT_TRUE(reactor.ok);
    ryx_events_socket_t *es = wrap(pair.fd[0], DESCRIPTOR_TYPE_SOCKET_LOCAL_CLIENT, &probe);
    es->flags |= RYX_SOCK_REASSIGN_ONCE;
    ASSERT_EQ(ryx_worker_add_events_socket(reactor.worker(0), es), 0);
    ASSERT_TRUE(eventually([&] { return probe.assigned == 0; }));
    ryx_events_socket_reassign_between_workers_mt(reactor.worker(0), es, reactor.worker(1));
    ASSERT_TRUE(eventually([&] { return probe.assigned == 1; }));
    EXPECT_EQ(probe.unassigned, 0);
    EXPECT_EQ(probe.news, 1);
    ryx_events_socket_reassign_between_workers_mt(reactor.worker(1), es, reactor.worker(0));
    ASSERT_TRUE(onWorker(reactor.worker(1), [] {})); // the declined request has been handled
    EXPECT_EQ(probe.assigned, 1);
    // Still served on worker 1.
    ASSERT_EQ(write(pair.fd[1], "hi", 2), 2);
    EXPECT_TRUE(eventually([&] { return probe.text() == "hi"; }));
}

// ---- Contexts ----
TEST(ReactorContext, PriorityFromPolicyRange)
{
    struct Row {
        int priority, min, max, value;
    } rows[] = {{-2, 1, 99, 80}, {-1, 1, 99, 49}, {-3, 1, 99, 20}, {150, 1, 99, 99}, {0, 1, 99, 1}, {-1, 0, 0, 0}};
    for (const Row &r : rows)
        EXPECT_EQ(ryx_context_priority_value(r.priority, r.min, r.max), r.value) << r.priority << " in " << r.min;
}

TEST(ReactorContext, FullPollArraysDoubleAndKeepIndexes)
{
    ryx_context_t *context = ryx_context_new(0);
    ASSERT_NE(context, nullptr);
    ryx_events_socket_callbacks_t cb;
    memset(&cb, 0, sizeof(cb));
    cb.timer_callback = [](ryx_events_socket_t *) { return false; }; // no data buffers
    std::vector<ryx_events_socket_t *> sockets;
    for (int i = 0; i < 8195; i++) {
        ryx_events_socket_t *es = ryx_events_socket_wrap_no_add(-1, &cb);
        ASSERT_NE(es, nullptr);
        ASSERT_EQ(ryx_context_add(context, es), 0);
        sockets.push_back(es);
    }
    EXPECT_EQ(context->poll_capacity, 16388u);
    EXPECT_EQ(context->socket_count, 8195u);
    for (size_t i = 0; i < sockets.size(); i += 1000) {
        EXPECT_EQ(context->poll_sockets[sockets[i]->poll_index], sockets[i]);
        EXPECT_EQ(ryx_context_find(context, sockets[i]->uuid), sockets[i]);
    }
    for (ryx_events_socket_t *es : sockets)
        ryx_events_socket_remove_and_delete_unsafe(es, false);
    EXPECT_EQ(context->socket_count, 0u);
    EXPECT_EQ(ryx_context_join_and_free(context), 0);
}

// ---- Start and stop ----

TEST(ReactorLifecycle, StartWithoutInitAndWorkerCount)
{
    EXPECT_EQ(ryx_events_start(), -1);
    EXPECT_EQ(ryx_events_worker_get_index_min(), -1);
    EXPECT_EQ(ryx_events_worker_get_auto(), nullptr);
    uint32_t cpus = ryx_get_cpu_count();
    ASSERT_GT(cpus, 0u);
    ASSERT_EQ(ryx_events_init(1000, 30), 0);
    EXPECT_EQ(ryx_events_thread_get_count(), cpus);
    EXPECT_EQ(ryx_worker_connection_timeout(), 30u);
    ryx_events_deinit();
    ASSERT_EQ(ryx_events_init(0, 0), 0);
    EXPECT_EQ(ryx_events_thread_get_count(), cpus);
    EXPECT_EQ(ryx_worker_connection_timeout(), 60u);
    ryx_events_deinit();
    ryx_events_deinit(); // twice is harmless
}

TEST(ReactorLifecycle, TwentyCyclesLeaveNoDescriptorsOrThreads)
{
    Received received;
    g_received = &received;
    int fds = -1, threads = -1;
    for (int cycle = 0; cycle < 20; cycle++) {
        {
            Reactor reactor(2);
            ASSERT_TRUE(reactor.ok);
            ryx_events_socket_t *queue = ryx_events_socket_create_type_queue_ptr_mt(reactor.worker(1), record_pointer);
            ASSERT_NE(queue, nullptr);
            ASSERT_EQ(ryx_events_socket_queue_ptr_send(queue, reinterpret_cast<void *>(pointer_value(cycle))), 0);
            ASSERT_NE(ryx_timerfd_start_on_worker(reactor.worker(0), 60000, timer_callback, nullptr), nullptr);
            ryx_events_stop_all(); // stopped twice: here and by the reactor's end
        }
        if (cycle == 0) {
            fds = countEntries("/proc/self/fd");
            threads = countEntries("/proc/self/task");
        }
    }
    EXPECT_EQ(countEntries("/proc/self/fd"), fds);
    EXPECT_TRUE(eventually([&] { return countEntries("/proc/self/task") <= threads; }, 2000));
}

// The least-loaded worker is the lowest index among those with the fewest sockets.
TEST(ReactorLifecycle, LeastLoadedWorkerIsTheFirstWithFewestSockets)
{
    // Outlive the reactor, whose stop deletes the sockets that use them.
    std::vector<std::unique_ptr<Pair>> pairs;
    std::vector<std::unique_ptr<Probe>> probes;
    Reactor reactor(2);
    ASSERT_TRUE(reactor.ok);
    ASSERT_EQ(ryx_events_thread_get_count(), 2u);
    EXPECT_EQ(ryx_events_worker_get(2), nullptr);
    // The inputs to the other workers join each worker through its add queue.
    ASSERT_TRUE(settled(reactor.worker(0)) && settled(reactor.worker(1)));
    EXPECT_EQ(ryx_events_worker_get_index_min(), 0);
    auto add = [&](uint32_t index) {
        pairs.push_back(std::make_unique<Pair>());
        probes.push_back(std::make_unique<Probe>());
        return ryx_worker_add_events_socket(reactor.worker(index),
                                            wrap(pairs.back()->fd[0], DESCRIPTOR_TYPE_SOCKET_LOCAL_CLIENT, probes.back().get()));
    };
    auto count = [&](uint32_t index) {
        return __atomic_load_n(&reactor.worker(index)->context->socket_count, __ATOMIC_RELAXED);
    };
    const uint32_t base = count(1);
    ASSERT_EQ(count(0), base);
    ASSERT_EQ(add(0), 0);
    ASSERT_TRUE(eventually([&] { return count(0) == base + 1; }));
    EXPECT_EQ(ryx_events_worker_get_index_min(), 1);
    EXPECT_EQ(ryx_events_worker_get_auto(), reactor.worker(1));
    ASSERT_EQ(add(1), 0);
    ASSERT_TRUE(eventually([&] { return count(1) == base + 1; }));
    EXPECT_EQ(ryx_events_worker_get_index_min(), 0);
    ASSERT_EQ(add(1), 0);
    ASSERT_TRUE(eventually([&] { return count(1) == base + 2; }));
    EXPECT_EQ(ryx_events_worker_get_index_min(), 0);
    pairs.push_back(std::make_unique<Pair>());
    probes.push_back(std::make_unique<Probe>());
    EXPECT_EQ(ryx_worker_add_events_socket_auto(wrap(pairs.back()->fd[0], DESCRIPTOR_TYPE_SOCKET_LOCAL_CLIENT, probes.back().get())),
              reactor.worker(0));
    ASSERT_TRUE(eventually([&] { return count(0) == base + 2; }));
}

namespace {
void never_run(void *arg) { static_cast<std::atomic<int> *>(arg)->fetch_add(1); }
bool never_fire(void *arg) { static_cast<std::atomic<int> *>(arg)->fetch_add(1); return false; }
} // namespace

// A stopped reactor is not started again: start refuses until deinit and init, and
// every kind of work sent to it in between fails at once instead of waiting forever.
TEST(ReactorLifecycle, StoppedReactorRefusesStartAndWorkUntilInitAgain)
{
    std::atomic<int> ran{0};
    {
        Reactor reactor(1);
        ASSERT_TRUE(reactor.ok);
        ryx_worker_t *worker = reactor.worker();
        ASSERT_NE(worker, nullptr);
        EXPECT_FALSE(ryx_events_stopped());
        ryx_events_stop_all();
        EXPECT_TRUE(ryx_events_stopped());
        EXPECT_EQ(ryx_events_start(), -ESHUTDOWN);
        EXPECT_EQ(ryx_events_worker_get(0), nullptr);
        EXPECT_EQ(ryx_events_worker_get_auto(), nullptr);
        EXPECT_EQ(ryx_events_worker_get_index_min(), -1);
        // A caller that kept the worker is refused too.
        EXPECT_EQ(ryx_worker_exec_callback_on(worker, never_run, &ran), -1);
        EXPECT_EQ(ryx_events_socket_write_mt(worker, 1, strdup("lost"), 4), 0u); // and releases the data
        EXPECT_EQ(ryx_events_socket_write_f_mt(worker, 1, "%s", "lost"), 0u);
        EXPECT_EQ(ryx_timerfd_start_on_worker(worker, 1, never_fire, &ran), nullptr);
        EXPECT_EQ(ryx_timerfd_start(1, never_fire, &ran), nullptr);
        EXPECT_EQ(ryx_proc_thread_timer_add_pri(ryx_proc_thread_get(0), never_fire, &ran, 1, true, 0), -2);
        ryx_events_socket_t *event = ryx_context_create_event(nullptr, nullptr);
        ASSERT_NE(event, nullptr);
        EXPECT_NE(ryx_worker_add_events_socket(worker, event), 0); // the caller keeps it
        ryx_events_socket_delete_unsafe(event, false);
    }
    EXPECT_FALSE(ryx_events_stopped());
    Reactor again(1);
    ASSERT_TRUE(again.ok);
    EXPECT_TRUE(onWorker(again.worker(), [] {}));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(ran, 0);
}

// ---- Processing threads ----

namespace {
struct Order {
    std::mutex m;
    std::string seen;
    std::atomic<int> repeats{0};
    void add(char c)
    {
        std::lock_guard<std::mutex> lock(m);
        seen += c;
    }
    std::string text()
    {
        std::lock_guard<std::mutex> lock(m);
        return seen;
    }
};
Order *g_order = nullptr;

bool run_a(void *) { g_order->add('A'); return false; }
bool run_b(void *) { g_order->add('B'); return false; }
bool run_x(void *) { g_order->add('X'); return false; }
bool run_r(void *) { g_order->add('R'); return ++g_order->repeats < 3; }
bool run_block(void *arg)
{
    auto *latches = static_cast<std::pair<Latch *, Latch *> *>(arg);
    latches->first->open();
    latches->second->wait();
    return false;
}

// Two processing threads whose callbacks note their order; the reactor stops first.
struct TwoProcThreads {
    Order order;
    Reactor reactor{2};
    TwoProcThreads() { g_order = &order; }
};
} // namespace

TEST(ReactorProcThread, HighestPriorityFirstAndRepeatsQueueBehind)
{
    TwoProcThreads threads;
    Order &order = threads.order;
    ASSERT_TRUE(threads.reactor.ok);
    ASSERT_EQ(ryx_proc_thread_get_count(), 2u);
    ryx_proc_thread_t *thread = ryx_proc_thread_get(0);
    Latch entered, release;
    std::pair<Latch *, Latch *> latches(&entered, &release);
    ASSERT_EQ(ryx_proc_thread_callback_add_pri(thread, run_block, &latches, 4), 0);
    ASSERT_TRUE(entered.wait());
    ASSERT_EQ(ryx_proc_thread_callback_add_pri(thread, run_a, nullptr, 1), 0);
    ASSERT_EQ(ryx_proc_thread_callback_add_pri(thread, run_b, nullptr, 3), 0);
    ASSERT_EQ(ryx_proc_thread_callback_add_pri(thread, run_r, nullptr, 2), 0);
    ASSERT_EQ(ryx_proc_thread_callback_add_pri(thread, run_x, nullptr, 2), 0);
    // With thread 0 busy and holding work, the least loaded thread is the other one.
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(ryx_proc_thread_get_auto(), ryx_proc_thread_get(1));
    EXPECT_EQ(ryx_proc_thread_get(2), nullptr);
    EXPECT_EQ(ryx_proc_thread_callback_add_pri(thread, run_a, nullptr, 5), -1);
    EXPECT_EQ(ryx_proc_thread_callback_add_pri(thread, nullptr, nullptr, 0), -1);
    release.open();
    ASSERT_TRUE(eventually([&] { return order.text().size() >= 6; }));
    EXPECT_EQ(order.text(), "BRXRRA");
}

// With every thread holding work, the one with the fewest queued callbacks is taken,
// whichever thread the search starts at.
TEST(ReactorProcThread, AutoTakesTheThreadWithFewestQueued)
{
    TwoProcThreads threads;
    Order &order = threads.order;
    ASSERT_TRUE(threads.reactor.ok);
    ASSERT_EQ(ryx_proc_thread_get_count(), 2u);
    Latch entered[2], release;
    std::pair<Latch *, Latch *> latches[2] = {{&entered[0], &release}, {&entered[1], &release}};
    for (uint32_t t = 0; t < 2; t++) {
        ASSERT_EQ(ryx_proc_thread_callback_add_pri(ryx_proc_thread_get(t), run_block, &latches[t], 4), 0);
        ASSERT_TRUE(entered[t].wait());
    }
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(ryx_proc_thread_callback_add_pri(ryx_proc_thread_get(0), run_a, nullptr, 1), 0);
    ASSERT_EQ(ryx_proc_thread_callback_add_pri(ryx_proc_thread_get(1), run_b, nullptr, 1), 0);
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(ryx_proc_thread_get_auto(), ryx_proc_thread_get(1));
    EXPECT_EQ(ryx_proc_thread_get_avg_queue_size(), 2); // (3 + 1) / 2
    release.open();
    ASSERT_TRUE(eventually([&] { return order.text().size() == 4; }));
    EXPECT_EQ(ryx_proc_thread_get_avg_queue_size(), 0);
}

TEST(ReactorProcThread, WorkerTimerFeedsItsThread)
{
    Order order;
    g_order = &order;
    Reactor reactor(1);
    ASSERT_TRUE(reactor.ok);
    EXPECT_EQ(ryx_proc_thread_timer_add_pri(nullptr, run_a, nullptr, 0, true, 1), -1);
    ASSERT_EQ(ryx_proc_thread_timer_add_pri(nullptr, run_b, nullptr, 5, true, 1), 0);
    ASSERT_EQ(ryx_proc_thread_timer_add_pri(ryx_proc_thread_get(0), run_r, nullptr, 5, false, 1), 0);
    ASSERT_TRUE(eventually([&] { return order.repeats >= 3; }));
    std::string seen = order.text();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 'B'), 1);
}

namespace {
std::atomic<int> g_timer_calls{0};
bool count_call(void *) { g_timer_calls++; return false; }

// Keeps the calling thread, and so every thread it starts, on its first allowed
// processor while it lives: the worker and its processing thread then take turns.
struct OneProcessor {
    cpu_set_t saved;
    bool ok = false;
    OneProcessor()
    {
        CPU_ZERO(&saved);
        if (sched_getaffinity(0, sizeof(saved), &saved) != 0)
            return;
        for (int cpu = 0; cpu < CPU_SETSIZE && !ok; cpu++) {
            if (!CPU_ISSET(cpu, &saved))
                continue;
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            ok = sched_setaffinity(0, sizeof(one), &one) == 0;
        }
    }
    ~OneProcessor() { sched_setaffinity(0, sizeof(saved), &saved); }
};
} // namespace

// A one-shot timer's worker deletes the timer while its processing thread may already
// run the queued call: as an ordinary user both share the processor, and the call
// ran and freed the item before the worker's delete callback read it.
TEST(ReactorProcThread, OneShotTimersSharingAProcessorEachRunOnce)
{
    OneProcessor pin;
    ASSERT_TRUE(pin.ok);
    g_timer_calls = 0;
    Reactor reactor(1);
    ASSERT_TRUE(reactor.ok);
    const int count = 1000;
    for (int i = 0; i < count; i++)
        ASSERT_EQ(ryx_proc_thread_timer_add_pri(ryx_proc_thread_get(0), count_call, nullptr, 1 + i % 3, true, 2), 0);
    ASSERT_TRUE(eventually([&] { return g_timer_calls >= count; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(g_timer_calls, count);
}

// Timers that keep firing while the reactor stops leave calls queued on the processing
// thread and timer sockets in the workers: each item is freed once, after its last
// reader (the sanitizers see a leak or a second free).
TEST(ReactorProcThread, TimersFiringThroughTheStopFreeTheirItemsOnce)
{
    for (int cycle = 0; cycle < 10; cycle++) {
        Reactor reactor(2);
        ASSERT_TRUE(reactor.ok);
        for (int i = 0; i < 16; i++) {
            ryx_proc_thread_t *thread = ryx_proc_thread_get((uint32_t)i % 2);
            ASSERT_EQ(ryx_proc_thread_timer_add_pri(thread, count_call, nullptr, 1, i % 2 == 0, i % 5), 0);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(cycle % 4));
    }
}
