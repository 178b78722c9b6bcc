/*
 * Runs batches of steps on threads that the constructor starts and the destructor joins. run
 * publishes a batch under the mutex and waits; serve wakes, makes its steps without the lock and
 * counts itself out. One condition variable carries both signals.
 */
#include "BenchCrowd.h"

namespace qvzbench {

Crowd::Crowd(std::size_t size, std::function<bool(std::size_t)> stepOf) : step(std::move(stepOf))
{
    for (std::size_t i = 0; i < size; ++i)
        threads.emplace_back([this, i] { serve(i); });
}

Crowd::~Crowd()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        ending = true;
    }
    changed.notify_all();
    for (std::thread& thread : threads)
        thread.join();
}

bool Crowd::run(std::size_t steps)
{
    std::unique_lock<std::mutex> lock(mutex);
    stepsEach = steps;
    failed = false;
    running = threads.size();
    // A new number, not a flag, marks the batch: a thread still starting up holds done 0, sees
    // batch 1 and joins in, and no thread takes the same batch twice.
    ++batch;
    changed.notify_all();
    changed.wait(lock, [this] { return running == 0; });
    return !failed;
}

void Crowd::serve(std::size_t index)
{
    std::size_t done = 0;
    for (;;)
    {
        std::size_t steps = 0;
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return ending || batch != done; });
            if (ending)
                return;
            done = batch;
            steps = stepsEach;
        }
        bool ok = true;
        // A failed step ends this thread's share of the batch; the others carry on.
        for (std::size_t i = 0; i < steps && ok; ++i)
            ok = step(index);
        std::lock_guard<std::mutex> lock(mutex);
        failed = failed || !ok;
        if (--running == 0)
            changed.notify_all();
    }
}

} // namespace qvzbench
