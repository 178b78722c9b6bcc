// Threads that make requests side by side, for the throughput rows.
#ifndef QVZ_BENCH_BENCHCROWD_H
#define QVZ_BENCH_BENCHCROWD_H

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qvzbench {

// `size` threads that live as long as the crowd; run starts them all on one
// batch at once, so that making threads costs nothing within the timing.
class Crowd
{
public:
    // `stepOf(i)` is thread i's step; false when it failed.
    Crowd(std::size_t size, std::function<bool(std::size_t)> stepOf);
    ~Crowd();
    Crowd(const Crowd&) = delete;
    Crowd& operator=(const Crowd&) = delete;

    // Every thread makes `steps` steps; returns once all have, true when
    // every step went well.
    bool run(std::size_t steps);

private:
    void serve(std::size_t index);

    std::function<bool(std::size_t)> step;
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t batch = 0;  // counts the batches started
    std::size_t stepsEach = 0;
    std::size_t running = 0;
    bool failed = false;
    bool ending = false;
    std::vector<std::thread> threads;
};

} // namespace qvzbench

#endif
