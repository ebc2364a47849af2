#pragma once
// A serial queue: one worker thread running tasks one at a time in the order
// they were queued, and the ways back to the main thread.
//
// A task that throws is logged and dropped; the queue goes on. Shutting down
// (explicitly or in the destructor) stops taking tasks, then runs the pending
// ones (PendingTasks::Run, the default, as a dispatch queue would) or drops
// them (PendingTasks::Discard), and joins the thread. A task must not wait on
// the main thread (runOnMainThreadAndWait) while the main thread shuts the
// queue down: the join would wait for the task and the task for the join.
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

class QObject;

namespace Platform {

bool isMainThread();

// Queues `task` to the main thread's event loop (also when called there: it
// runs later, not inside the caller). With a `context` object, the task is
// dropped when that object is destroyed before the task runs.
void postToMainThread(std::function<void()> task, QObject* context = nullptr);

// Runs `task` on the main thread and waits for it; runs it at once when
// called on the main thread.
void runOnMainThreadAndWait(const std::function<void()>& task);

class SerialQueue final {
public:
    enum class PendingTasks { Run, Discard };

    explicit SerialQueue(const QString& label);  // the label names the thread
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const QString& label() const { return _label; }
    bool isCurrentThread() const;

    // False (and the task is dropped) once the queue is shut down.
    bool async(std::function<void()> task);

    // Runs `work` on the queue, then `completion` on the main thread, unless
    // `work` threw or `context` (when given) was destroyed meanwhile.
    bool asyncThenMain(std::function<void()> work, QObject* context, std::function<void()> completion);

    // The same with a result handed from `work` to `completion`.
    template <class Work, class Completion>
        requires(!std::is_void_v<std::invoke_result_t<Work&>>)
    bool asyncThenMain(Work work, QObject* context, Completion completion)
    {
        using Result = std::invoke_result_t<Work&>;
        auto result = std::make_shared<std::optional<Result>>();
        return asyncThenMain([work = std::move(work), result]() mutable { result->emplace(work()); }, context,
                             [completion = std::move(completion), result]() mutable { completion(std::move(**result)); });
    }

    void shutdown(PendingTasks pending = PendingTasks::Run);

private:
    struct State;

    QString _label;
    std::shared_ptr<State> _state;  // shared with the worker thread
};

}  // namespace Platform
