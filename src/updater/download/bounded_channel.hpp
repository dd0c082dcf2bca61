#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace brenmoor::updater {

// A queue of fixed capacity between any number of senders and one receiver. A send waits
// while the queue is full; it drops its message once the receiver is gone. receive() waits
// for a message and returns nothing once every sender is gone and the queue is empty.
template <typename T>
class BoundedChannel {
    struct State {
        explicit State(std::size_t capacity) : capacity(capacity) {}
        std::mutex mutex;
        std::condition_variable not_full;
        std::condition_variable not_empty;
        std::deque<T> queue;
        std::size_t capacity;
        std::size_t senders = 1;
        bool receiver_alive = true;
    };

  public:
    class Sender {
      public:
        Sender(Sender&& other) noexcept = default;
        Sender& operator=(Sender&&) = delete;
        Sender(const Sender&) = delete;
        ~Sender() {
            if (!state_)
                return;
            std::lock_guard guard(state_->mutex);
            if (--state_->senders == 0)
                state_->not_empty.notify_all();
        }

        // Another sending end of the same channel.
        Sender clone() const {
            std::lock_guard guard(state_->mutex);
            ++state_->senders;
            return Sender(state_);
        }

        // False when the message was dropped because nobody receives any more.
        bool send(T message) {
            std::unique_lock lock(state_->mutex);
            state_->not_full.wait(lock, [&] {
                return !state_->receiver_alive || state_->queue.size() < state_->capacity;
            });
            if (!state_->receiver_alive)
                return false;
            state_->queue.push_back(std::move(message));
            state_->not_empty.notify_one();
            return true;
        }

      private:
        friend class BoundedChannel;
        explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}
        std::shared_ptr<State> state_;
    };

    class Receiver {
      public:
        Receiver(Receiver&& other) noexcept = default;
        Receiver& operator=(Receiver&&) = delete;
        Receiver(const Receiver&) = delete;
        ~Receiver() {
            if (!state_)
                return;
            std::lock_guard guard(state_->mutex);
            state_->receiver_alive = false;
            state_->queue.clear();
            state_->not_full.notify_all();
        }

        std::optional<T> receive() {
            std::unique_lock lock(state_->mutex);
            state_->not_empty.wait(lock,
                                   [&] { return !state_->queue.empty() || state_->senders == 0; });
            if (state_->queue.empty())
                return std::nullopt;
            T message = std::move(state_->queue.front());
            state_->queue.pop_front();
            state_->not_full.notify_one();
            return message;
        }

      private:
        friend class BoundedChannel;
        explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}
        std::shared_ptr<State> state_;
    };

    // A channel with one sending end (clone it for more) and its receiving end.
    static std::pair<Sender, Receiver> open(std::size_t capacity) {
        auto state = std::make_shared<State>(capacity);
        return {Sender(state), Receiver(state)};
    }
};

}  // namespace brenmoor::updater
