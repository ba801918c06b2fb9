// The progress channel: what its listeners hear, the stop request, and steps
// that end however their scope is left.

#include <gtest/gtest.h>

#include <stdexcept>

#include "host/framework/Progress.h"

using namespace host;

namespace {

struct Log {
    std::vector<std::string> events;
    void Follow(ProgressChannel& c) {
        begun = c.Begun.connect([this](const ProgressState& s) { events.push_back(Line("begin", s)); });
        advanced = c.Advanced.connect([this](const ProgressState& s) { events.push_back(Line("next", s)); });
        ended = c.Ended.connect([this](const ProgressState& s, bool cancelled) {
            events.push_back(Line(cancelled ? "cancelled" : "end", s));
        });
    }
    static std::string Line(const char* what, const ProgressState& s) {
        return std::string(what) + " " + s.Label + " " + std::to_string(s.Done) + "/" +
               std::to_string(s.Total) + (s.Note.empty() ? "" : " " + s.Note);
    }
    ScopedConnection begun, advanced, ended;
};

}  // namespace

TEST(Progress, ListenersHearEverySubStepWithTheCountOfThoseDone) {
    ProgressChannel channel;
    Log log;
    log.Follow(channel);
    {
        ProgressStep step(&channel, "Road SetUp", 3);
        EXPECT_TRUE(step.Next("lines"));
        EXPECT_TRUE(step.Next("elevations"));
        EXPECT_TRUE(step.Next("grades"));
        step.End();
    }
    // Taken up again after an interruption, two sub-steps already done.
    {
        ProgressStep again(&channel, "Flow SetUp", 4, 2);
        EXPECT_TRUE(again.Next("parents"));
        again.End();
        again.End();  // once only
    }
    EXPECT_EQ(log.events,
              (std::vector<std::string>{"begin Road SetUp 0/3", "next Road SetUp 0/3 lines",
                                        "next Road SetUp 1/3 elevations", "next Road SetUp 2/3 grades",
                                        "end Road SetUp 3/3", "begin Flow SetUp 2/4",
                                        "next Flow SetUp 2/4 parents", "end Flow SetUp 4/4"}));
    EXPECT_FALSE(channel.Active());
}

TEST(Progress, AStopRequestIsSeenAtTheNextSubStepAndEndsTheStepAsCancelled) {
    ProgressChannel channel;
    Log log;
    log.Follow(channel);
    channel.RequestCancel();  // nothing runs: nothing to stop
    ProgressStep step(&channel, "Analyze Sed", 4);
    EXPECT_FALSE(step.Cancelled());
    // The listener is where the user asks (the desktop's Cancel button).
    ScopedConnection user = channel.Advanced.connect([&](const ProgressState& s) {
        if (s.Note == "culvert sediment") channel.RequestCancel();
    });
    EXPECT_TRUE(step.Next("sediment production"));
    EXPECT_FALSE(step.Next("culvert sediment"));
    EXPECT_TRUE(step.Cancelled());
    step.End();
    EXPECT_EQ(log.events.back(), "cancelled Analyze Sed 1/4 culvert sediment");
    EXPECT_FALSE(channel.CancelRequested()) << "the request ends with its step";

    // The next step starts afresh.
    ProgressStep next(&channel, "Flow SetUp", 2);
    EXPECT_TRUE(next.Next("fields"));
}

TEST(Progress, AStepEndsWhenAnErrorLeavesItsScopeAndANewerStepOutlivesAnOlderOne) {
    ProgressChannel channel;
    Log log;
    log.Follow(channel);
    try {
        ProgressStep step(&channel, "Flow SetUp", 5);
        (void)step.Next("stream crossings");
        throw std::runtime_error("failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(channel.Active());
    EXPECT_EQ(log.events.back(), "end Flow SetUp 0/5 stream crossings") << "ended early, not complete";

    auto older = std::make_unique<ProgressStep>(&channel, "Relief culverts", 3);
    ProgressStep newer(&channel, "Analyze Sed", 4);
    channel.RequestCancel();
    EXPECT_TRUE(older->Next("placing")) << "the older step no longer drives the channel";
    EXPECT_FALSE(older->Cancelled());
    older.reset();
    EXPECT_TRUE(channel.Active()) << "ending the older step leaves the newer one running";
    EXPECT_FALSE(newer.Next("sediment production"));

    ProgressStep none(nullptr, "no channel", 2);
    EXPECT_TRUE(none.Next("anything"));
}
