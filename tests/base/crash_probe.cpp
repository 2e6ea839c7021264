// Lets an exception escape a thread of a process whose crash hook is installed, as a thread
// of the program that forgot its entry wrapper would. What that leaves is the test's to
// check (fatal_test.cpp): the exit status, the crash log, and nothing on standard error.
#include <stdexcept>
#include <thread>

#include "base/log.h"

int main() {
    vl::install_crash_hook();
    std::thread([] { throw std::logic_error("escaped a thread"); }).join();
    return 0;
}
