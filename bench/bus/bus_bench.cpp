// Message bus benchmarks:
// - messages per second from MessageBusClient::publish to the subscriber's callback on its bus
//   thread (batches of 256, the publisher waits until the whole batch arrived);
// - request/reply round trips per second (request, a responder on its bus thread publishes the
//   reply, the requester's Reply::wait returns);
// - the same two shapes as a bare mutex-and-condition-variable handoff between two threads, the
//   floor any thread-hopping bus pays.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "hostbinding/MessageBusClient.h"
#include "hostbinding/MessageBusLib.h"
#include "hostbinding/SharedLibrary.h"
#include "platform/text/Utf.h"

using namespace Zentra;

namespace {

constexpr int kBatch = 256;

std::shared_ptr<MessageBusClient> Client() {
    const std::filesystem::path path(COURIER_PATH);
    auto library =
        std::make_shared<SharedLibrary>(LibraryDescriptor{Lodestar::Text::Utf8ToWide(path.filename().string()),
                                                          {Lodestar::Text::Utf8ToWide(path.parent_path().string())}});
    return std::make_shared<MessageBusClient>(std::make_shared<MessageBusLib>(library), nullptr);
}

// Counts deliveries and lets the benchmark thread wait for a number of them.
struct Counter {
    std::mutex mutex;
    std::condition_variable reached;
    long count = 0;

    void Add() {
        std::lock_guard lock(mutex);
        if (++count % kBatch == 0) reached.notify_one();
    }
    void WaitFor(long target) {
        std::unique_lock lock(mutex);
        reached.wait(lock, [&] { return count >= target; });
    }
};

void BM_BusPublishToCallback(benchmark::State& state) {
    auto subscriber = Client();
    auto publisher = Client();
    Counter counter;
    subscriber->subscribe(L"bench.event", [&](MessagePtr) -> std::uint32_t {
        counter.Add();
        return 0;
    });
    long sent = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) publisher->publish(Message::create(L"bench.event", L"bench", L"{\"n\":1}"));
        sent += kBatch;
        counter.WaitFor(sent);
    }
    state.SetItemsProcessed(sent);
    subscriber.reset();  // before the counter goes
}
BENCHMARK(BM_BusPublishToCallback)->UseRealTime();

void BM_BusRequestReply(benchmark::State& state) {
    auto responder = Client();
    MessageBusClient* self = responder.get();
    responder->subscribe(L"bench.request", [self](MessagePtr request) -> std::uint32_t {
        return self->publish(request->createReply(L"bench.reply", L"bench", L"{\"ok\":true}"));
    });
    auto requester = Client();
    for (auto _ : state) {
        std::shared_ptr<Reply> reply;
        requester->request(Message::create(L"bench.request", L"bench", L"{}"), reply, std::chrono::milliseconds(5000));
        if (!reply || reply->wait() != ReplyReceived) {
            state.SkipWithError("no reply");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BusRequestReply)->UseRealTime();

// A consumer thread that takes items from a locked deque, as a bus thread takes deliveries.
struct Handoff {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<int> items;
    bool stop = false;
    Counter counter;
    std::thread consumer{[this] {
        std::unique_lock lock(mutex);
        while (true) {
            wake.wait(lock, [&] { return stop || !items.empty(); });
            if (stop) return;
            items.pop_front();
            lock.unlock();
            counter.Add();
            lock.lock();
        }
    }};
    void Push(int value) {
        std::lock_guard lock(mutex);
        items.push_back(value);
        wake.notify_one();
    }
    ~Handoff() {
        {
            std::lock_guard lock(mutex);
            stop = true;
        }
        wake.notify_one();
        consumer.join();
    }
};

void BM_MutexCondvarHandoff(benchmark::State& state) {
    Handoff handoff;
    long sent = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) handoff.Push(i);
        sent += kBatch;
        handoff.counter.WaitFor(sent);
    }
    state.SetItemsProcessed(sent);
}
BENCHMARK(BM_MutexCondvarHandoff)->UseRealTime();

// Ping-pong: hand one value over and wait for the answer, like a request and its reply.
void BM_MutexCondvarRoundTrip(benchmark::State& state) {
    std::mutex mutex;
    std::condition_variable changed;
    long asked = 0, answered = 0;
    bool stop = false;
    std::thread peer([&] {
        std::unique_lock lock(mutex);
        while (true) {
            changed.wait(lock, [&] { return stop || asked > answered; });
            if (stop) return;
            answered = asked;
            changed.notify_all();
        }
    });
    for (auto _ : state) {
        std::unique_lock lock(mutex);
        ++asked;
        changed.notify_all();
        changed.wait(lock, [&] { return answered == asked; });
    }
    {
        std::lock_guard lock(mutex);
        stop = true;
    }
    changed.notify_all();
    peer.join();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MutexCondvarRoundTrip)->UseRealTime();

}  // namespace
