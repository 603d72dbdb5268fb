/*
 * Plays the part of an idle source under a test's control: it answers IdleMonitor's requests by
 * emitting the source signals from within the call and records the watch requests for inspection.
 * With deferAnswers set, answers wait until answerPending(), which imitates a slow peer.
 */
#pragma once

#include "platform/Clock.h"
#include "system/IdleMonitor.h"

#include <chrono>
#include <deque>
#include <memory>
#include <vector>

// A source whose idle time is the time since touch() on Clock::elapsed().
class FakeIdleSource final : public IdleSource {
public:
    // A non-empty failure makes open() report the source as unusable instead of opened.
    explicit FakeIdleSource(int features = answersQueries, QString failure = {})
        : m_features(features), m_failure(std::move(failure)) {}

    QString name() const override { return QStringLiteral("fake"); }
    int features() const override { return m_features; }
    void open() override {
        if (m_failure.isEmpty())
            Q_EMIT opened();
        else
            Q_EMIT unusable(m_failure);
    }
    void queryIdleTime() override {
        ++queries;
        if (deferAnswers)
            unanswered.push_back(idle()); // measured when asked, told later
        else
            answer(idle());
    }
    void startWatch(std::chrono::milliseconds threshold) override { watches.push_back(threshold); }
    void watchForInput() override { ++inputWatches; }
    void stopWatch() override { ++stops; }

    // Input at 2000 and a clock at 5000 give 3000 ms.
    std::chrono::milliseconds idle() const {
        return std::chrono::milliseconds(Clock::elapsed() - lastInput);
    }
    void touch() { lastInput = Clock::elapsed(); }
    // failing is looked at on delivery, so a query deferred earlier can still be made to fail.
    void answer(std::chrono::milliseconds value) {
        if (failing)
            Q_EMIT queryFailed(QStringLiteral("no answer"));
        else
            Q_EMIT idleTime(value);
    }
    void answerPending() {
        while (!unanswered.empty()) {
            const std::chrono::milliseconds value = unanswered.front();
            // Removed before it is delivered, because a receiver may query again and append to
            // this queue; the loop then delivers that answer too.
            unanswered.pop_front();
            answer(value);
        }
    }

    // A new source therefore starts with an idle time of zero.
    qint64 lastInput = Clock::elapsed();
    int queries = 0;
    bool deferAnswers = false;
    std::deque<std::chrono::milliseconds> unanswered;
    bool failing = false;
    std::vector<std::chrono::milliseconds> watches;
    int inputWatches = 0;
    int stops = 0;

private:
    int m_features;
    QString m_failure;
};

// A monitor whose only source is a FakeIdleSource, which it owns; source, when given, is told
// where that is.
inline std::unique_ptr<IdleMonitor> monitorWithFakeSource(FakeIdleSource** source = nullptr) {
    auto owned = std::make_unique<FakeIdleSource>();
    // Taken before ownership moves on; the pointer is good only while the monitor keeps its
    // source.
    if (source)
        *source = owned.get();
    std::vector<std::unique_ptr<IdleSource>> sources;
    sources.push_back(std::move(owned));
    return std::make_unique<IdleMonitor>(std::move(sources));
}
