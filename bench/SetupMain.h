#pragma once
// The main of a benchmark program whose benchmarks share one set-up (the service, signed-in
// clients) made in a temporary home: `slot` points at it while the benchmarks run, then
// `summarise` prints the figures and `tearDown` (when given) signs the clients off.
#include <functional>

#include "BenchMain.h"
#include "TempHome.h"

namespace bench {

template <class Setup>
int runWithSetup(int argc, char** argv, Setup*& slot, const std::function<bool(Setup&, const Figures&)>& summarise,
                 const std::function<void(Setup&)>& tearDown = {}) {
    TempHome home;
    if (!home.made()) return 1;
    Setup setup;
    slot = &setup;
    const int rc = runAndSummarise(argc, argv, [&](const Figures& figures) { return summarise(setup, figures); });
    if (tearDown) tearDown(setup);
    slot = nullptr;
    return rc;
}

}  // namespace bench
