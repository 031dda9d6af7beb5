/*
 * Joins the worker before returning, so the event's effects are complete for the caller.
 */
#include "app/lines/tests/LinesFakes.h"

namespace linestest {

void fireFromThread(const std::function<void()>& event) {
    std::thread worker(event);
    worker.join();
}

}  // namespace linestest
