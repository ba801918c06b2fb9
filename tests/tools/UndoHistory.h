#pragma once
// What the undo and redo stacks of an edit session should hold, for the
// random walks over the tools: the state after each undo step. A click that
// changes data adds one step and drops what could be redone; a click that is
// refused or changes nothing leaves data, undo and redo as they were; Undo and
// Redo walk the states exactly.

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

#include "host/data/Workspace.h"

namespace tools_test {

template <class State>
class UndoHistory {
public:
    UndoHistory(host::Workspace& ws, std::function<State()> state) : m_ws(ws), m_state(std::move(state)) { Reset(); }

    // The session starts afresh: the state now is the first.
    void Reset() {
        m_states.assign(1, m_state());
        m_current = 0;
    }

    // Before a click: what Clicked compares with.
    void BeforeClick() {
        m_before = m_state();
        m_undoBefore = m_ws.UndoCount();
    }
    // After a click: one new undo step, or none and no change at all.
    void Clicked() {
        EXPECT_FALSE(m_ws.InEditOperation());
        if (m_ws.UndoCount() == m_undoBefore + 1) {
            EXPECT_FALSE(m_state() == m_before) << "an undo step that changed nothing";
            m_states.resize(m_current + 1);
            m_states.push_back(m_state());
            ++m_current;
        } else {
            EXPECT_EQ(m_ws.UndoCount(), m_undoBefore) << "one click, several undo steps";
            EXPECT_TRUE(m_state() == m_before) << "a change without an undo step";
        }
        ExpectCurrent("after a click");
    }
    // Editor > Undo and Editor > Redo; true when there was a step to take.
    bool Undo() {
        m_ws.UndoEditOperation();
        const bool moved = m_current > 0;
        if (moved) --m_current;
        ExpectCurrent("after undo");
        return moved;
    }
    bool Redo() {
        m_ws.RedoEditOperation();
        const bool moved = m_current + 1 < m_states.size();
        if (moved) ++m_current;
        ExpectCurrent("after redo");
        return moved;
    }
    // Undo all gives the first state, redo all the last.
    void WalkAll() {
        while (m_ws.CanUndo()) m_ws.UndoEditOperation();
        EXPECT_TRUE(m_state() == m_states.front()) << "undo all";
        while (m_ws.CanRedo()) m_ws.RedoEditOperation();
        EXPECT_TRUE(m_state() == m_states.back()) << "redo all";
        m_current = m_states.size() - 1;
    }

    [[nodiscard]] const State& Before() const { return m_before; }

private:
    void ExpectCurrent(const char* what) {
        EXPECT_TRUE(m_state() == m_states[m_current]) << what;
        EXPECT_EQ(m_ws.UndoCount(), static_cast<int>(m_current)) << what;
        EXPECT_EQ(m_ws.CanRedo(), m_current + 1 < m_states.size()) << what;
    }

    host::Workspace& m_ws;
    std::function<State()> m_state;
    std::vector<State> m_states;
    size_t m_current = 0;
    State m_before{};
    int m_undoBefore = 0;
};

}  // namespace tools_test
