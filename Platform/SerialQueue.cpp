/*
 * Runs tasks one after another on a worker thread, and hands work to the main thread through Qt's
 * event loop. Callers add tasks under a mutex, and the worker takes them out in order and runs
 * them with the mutex free, so a task may queue more. Queue object and worker share ownership of
 * the state, which lets a task destroy its own queue. Shutdown sets its flag under the same mutex,
 * so a task is either queued before it or refused.
 */
#include "Platform/SerialQueue.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QPointer>
#include <QThread>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include <pthread.h>

namespace Platform {
namespace {

Q_LOGGING_CATEGORY(lcQueue, "zz.queue")

// Exceptions never leave a task: the worker loop and the event loop go on.
bool runCatching(const std::function<void()>& task, const char* where)
{
    // An empty function ends up in the first handler too, as std::bad_function_call. The result
    // tells asyncThenMain whether to post its completion.
    try {
        task();
        return true;
    } catch (const std::exception& e) {
        qCWarning(lcQueue, "task on %s threw: %s", where, e.what());
    } catch (...) {
        qCWarning(lcQueue, "task on %s threw", where);
    }
    return false;
}

// `guarded`: the task belongs to the object `guard` pointed to when queued.
void postGuarded(std::function<void()> task, QPointer<QObject> guard, bool guarded)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {  // no event loop to queue to
        runCatching(task, "the calling thread");
        return;
    }
    QMetaObject::invokeMethod(
        app,
        [task = std::move(task), guard = std::move(guard), guarded] {
            // Tested when the task runs, not when it is queued, as the object may be gone by then.
            // The flag tells a destroyed context from one that was null from the start.
            if (!guarded || guard)
                runCatching(task, "the main thread");
        },
        Qt::QueuedConnection);
}

}  // namespace

bool isMainThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void postToMainThread(std::function<void()> task, QObject* context)
{
    postGuarded(std::move(task), QPointer<QObject>(context), context != nullptr);
}

void runOnMainThreadAndWait(const std::function<void()>& task)
{
    QCoreApplication* app = QCoreApplication::instance();
    // A blocking call from the main thread to itself would deadlock, so the task runs directly.
    // From other threads the main thread must reach its event loop, or the caller keeps waiting.
    if (!app || isMainThread()) {
        runCatching(task, "the main thread");
        return;
    }
    QMetaObject::invokeMethod(app, [&task] { runCatching(task, "the main thread"); }, Qt::BlockingQueuedConnection);
}

struct SerialQueue::State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    bool stopping = false;
    std::thread thread;
    QByteArray label;

    void run()
    {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [this] { return stopping || !tasks.empty(); });
                // The stop flag alone does not end the loop: with three tasks pending, all three
                // still run first.
                if (tasks.empty())
                    return;  // stopping, and nothing is left to run
                task = std::move(tasks.front());
                tasks.pop_front();
            }
            runCatching(task, label.constData());
        }
    }
};

SerialQueue::SerialQueue(const QString& label) : _label(label), _state(std::make_shared<State>())
{
    _state->label = label.toUtf8();
    _state->thread = std::thread([state = _state] {
        pthread_setname_np(pthread_self(), state->label.left(15).constData());  // the kernel's limit
        state->run();
    });
}

SerialQueue::~SerialQueue()
{
    shutdown(PendingTasks::Run);
}

bool SerialQueue::isCurrentThread() const
{
    return std::this_thread::get_id() == _state->thread.get_id();
}

bool SerialQueue::async(std::function<void()> task)
{
    if (!task)
        return false;
    std::lock_guard lock(_state->mutex);
    if (_state->stopping)
        return false;
    _state->tasks.push_back(std::move(task));
    // Woken under the lock: the task may end this queue as soon as the lock is free.
    _state->wake.notify_one();
    return true;
}

bool SerialQueue::asyncThenMain(std::function<void()> work, QObject* context, std::function<void()> completion)
{
    return async([work = std::move(work), completion = std::move(completion), guard = QPointer<QObject>(context),
                  guarded = context != nullptr, label = _state->label]() mutable {
        if (runCatching(work, label.constData()))
            postGuarded(std::move(completion), std::move(guard), guarded);
    });
}

void SerialQueue::shutdown(PendingTasks pending)
{
    {
        std::deque<std::function<void()>> dropped;  // destroyed outside the lock, before the join
        // Declared after the dropped tasks, so it unlocks before they are destroyed; a captured
        // object's destructor may then call async without blocking on this mutex.
        std::lock_guard lock(_state->mutex);
        _state->stopping = true;
        if (pending == PendingTasks::Discard)
            dropped.swap(_state->tasks);
    }
    _state->wake.notify_all();
    if (!_state->thread.joinable())
        return;
    // A thread cannot join itself. Once joined or detached it is no longer joinable, so a later
    // shutdown, such as the destructor's, returns above.
    if (isCurrentThread())
        _state->thread.detach();  // a task ending its own queue: the thread stops after it
    else
        _state->thread.join();
}

}  // namespace Platform
