/*
 * Entry point of the test programs: it first offers the command line to runProgramMode(), and
 * otherwise runs Google Test with its default printer wrapped in another. The wrapper passes
 * events on to the printer it owns, except where a suite failed outside its tests; there it prints
 * its own failure lines instead.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "support/ProgramMode.h"

namespace {

// The ad hoc result holds failures raised outside any single test, in SetUpTestSuite or
// TearDownTestSuite.
bool setUpFailed(const testing::TestSuite& suite) { return suite.ad_hoc_test_result().Failed(); }

// Google Test reports the tests of a suite whose SetUpTestSuite failed as skipped, and the test
// runner counts a skip report as a skip whatever the exit code. This printer reports them as
// failed instead and leaves everything else to the default printer.
class SetUpFailurePrinter : public testing::EmptyTestEventListener {
public:
    explicit SetUpFailurePrinter(testing::TestEventListener* inner) : inner_(inner) {}

    void OnTestProgramStart(const testing::UnitTest& u) override { inner_->OnTestProgramStart(u); }
    void OnTestIterationStart(const testing::UnitTest& u, int i) override { inner_->OnTestIterationStart(u, i); }
    void OnEnvironmentsSetUpStart(const testing::UnitTest& u) override { inner_->OnEnvironmentsSetUpStart(u); }
    void OnEnvironmentsSetUpEnd(const testing::UnitTest& u) override { inner_->OnEnvironmentsSetUpEnd(u); }
    void OnTestSuiteStart(const testing::TestSuite& s) override { inner_->OnTestSuiteStart(s); }
    void OnTestStart(const testing::TestInfo& t) override { inner_->OnTestStart(t); }
    void OnTestPartResult(const testing::TestPartResult& r) override { inner_->OnTestPartResult(r); }
    void OnTestEnd(const testing::TestInfo& t) override {
        const auto* suite = testing::UnitTest::GetInstance()->current_test_suite();
        // Both conditions are needed: a test that skips itself in a suite that set up properly
        // still reaches the inner printer as a skip.
        if (t.result()->Skipped() && suite && setUpFailed(*suite)) {
            std::printf("[  FAILED  ] %s.%s (the suite's set-up failed)\n", t.test_suite_name(), t.name());
            std::fflush(stdout);
            return;
        }
        inner_->OnTestEnd(t);
    }
    void OnTestSuiteEnd(const testing::TestSuite& s) override { inner_->OnTestSuiteEnd(s); }
    void OnEnvironmentsTearDownStart(const testing::UnitTest& u) override { inner_->OnEnvironmentsTearDownStart(u); }
    void OnEnvironmentsTearDownEnd(const testing::UnitTest& u) override { inner_->OnEnvironmentsTearDownEnd(u); }
    // When any suite failed this way, the inner printer's closing summary, which would list the
    // skips, is held back and one line per failed suite stands in for it.
    void OnTestIterationEnd(const testing::UnitTest& u, int i) override {
        bool failed = false;
        for (int s = 0; s < u.total_test_suite_count(); ++s) {
            if (!setUpFailed(*u.GetTestSuite(s))) continue;
            std::printf("[  FAILED  ] %s: SetUpTestSuite or TearDownTestSuite\n", u.GetTestSuite(s)->name());
            failed = true;
        }
        if (!failed) return inner_->OnTestIterationEnd(u, i);
        std::fflush(stdout);
    }
    void OnTestProgramEnd(const testing::UnitTest& u) override { inner_->OnTestProgramEnd(u); }

private:
    std::unique_ptr<testing::TestEventListener> inner_;
};

}  // namespace

int main(int argc, char** argv) {
    // A non-null result means the run was handled as a program mode, and its value becomes the
    // exit code before Google Test sees the arguments.
    if (const int* result = kqtest::runProgramMode(argc, argv)) return *result;
    testing::InitGoogleTest(&argc, argv);
    auto& listeners = testing::UnitTest::GetInstance()->listeners();
    // Release() hands over ownership of the default printer, so it no longer prints by itself; the
    // wrapper then owns it, and Append() gives the wrapper to the listener list.
    if (auto* printer = listeners.Release(listeners.default_result_printer()))
        listeners.Append(new SetUpFailurePrinter(printer));
    return RUN_ALL_TESTS();
}
