#include "host/data/Workspace.h"

#include <fmt/format.h>

#include <algorithm>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "host/Errors.h"

namespace host {

Workspace::Workspace(std::string path, double xyTolerance) : m_path(std::move(path)), m_tol(xyTolerance) {}

Workspace::~Workspace() {
    for (const auto& cls : m_classes) {
        if (cls->m_workspace == this) cls->m_workspace = nullptr;
    }
}

void Workspace::AddClass(const FeatureClassPtr& cls) {
    if (!cls) Raise(err::ObjectNotSet, "Workspace", "No feature class given");
    if (cls->m_workspace == this) return;
    if (cls->m_workspace != nullptr) {
        Raise(err::InvalidArg, "Workspace",
              fmt::format("{} already belongs to another workspace", cls->Name()));
    }
    for (const auto& c : m_classes) {
        if (c->Name() == cls->Name()) {
            Raise(err::InvalidArg, "Workspace",
                  fmt::format("{} already has a class named {}", m_path, cls->Name()));
        }
    }
    cls->m_workspace = this;
    m_classes.push_back(cls);
    if (m_editing) m_touchedAtStart[cls.get()] = cls->m_touched;
    cls->m_journaled.clear();
}

FeatureClassPtr Workspace::OpenFeatureClass(const std::string& name) const {
    for (const auto& c : m_classes) {
        if (c->Name() == name) return c;
    }
    Raise(err::NotFound, "Workspace", fmt::format("{} has no feature class named {}", m_path, name));
}

bool Workspace::IsDirty() const {
    return std::any_of(m_classes.begin(), m_classes.end(), [](const FeatureClassPtr& c) {
        return !c->TouchedIds().empty() || !c->SchemaChanges().empty();
    });
}

void Workspace::WriteToStore() {
    if (m_deferWrites) return;  // committed in memory; Flush writes it
    WriteNow();
}

void Workspace::WriteNow() {
    if (m_store) {
        try {
            m_store->Save(*this);
        } catch (const HostError& e) {
            if (e.Number == err::SaveFailed) throw;
            Raise(err::SaveFailed, "Workspace", fmt::format("Saving {} failed: {}", m_path, e.Description));
        } catch (const std::exception& e) {
            Raise(err::SaveFailed, "Workspace", fmt::format("Saving {} failed: {}", m_path, e.what()));
        }
    }
    for (const auto& c : m_classes) c->MarkSaved();
}

void Workspace::Save() {
    if (m_editing) {
        Raise(err::EditState, "Workspace",
              fmt::format("{} is being edited: stop editing to save the edits", m_path));
    }
    WriteToStore();
}

void Workspace::Flush() {
    if (m_editing) {
        Raise(err::EditState, "Workspace",
              fmt::format("{} is being edited: stop editing to write the edits", m_path));
    }
    if (IsDirty()) WriteNow();
}

// --- edit session ------------------------------------------------------------

void Workspace::Notify() { EditStateChanged(); }

void Workspace::StartEditing(bool withUndoRedo) {
    if (m_editing) Raise(err::EditState, "Workspace", fmt::format("{} is already being edited", m_path));
    m_editing = true;
    m_withUndo = withUndoRedo;
    m_sessionStart.clear();
    m_sessionRows = 0;
    m_touchedAtStart.clear();
    for (const auto& c : m_classes) {
        m_touchedAtStart[c.get()] = c->m_touched;
        c->m_journaled.clear();
    }
    m_openOp.reset();
    m_redoBeforeOp.clear();
    m_implicitOp = false;
    m_undo.clear();
    m_redo.clear();
    Notify();
}

void Workspace::EndSession() {
    const bool large = m_sessionRows >= kLargeSession;
    m_editing = false;
    m_withUndo = false;
    m_sessionStart.clear();
    m_sessionRows = 0;
    for (const auto& c : m_classes) c->m_journaled.clear();
    m_touchedAtStart.clear();
    m_openOp.reset();
    m_redoBeforeOp.clear();
    m_implicitOp = false;
    m_undo.clear();
    m_redo.clear();
#if defined(__GLIBC__)
    // The journal of a session over a whole layer (the state of every feature
    // it touched) has just gone: its memory goes back to the system, so that
    // what comes next (a raster analysis, say) does not pile on top of it.
    if (large) malloc_trim(0);
#endif
}

void Workspace::StopEditing(bool save) {
    if (!m_editing) Raise(err::EditState, "Workspace", fmt::format("{} is not being edited", m_path));
    CloseOpenOp();
    if (save) {
        WriteToStore();  // on failure the session stays open
    } else {
        for (auto& [cls, start] : m_sessionStart) {
            for (auto& [id, row] : start.rows) cls->SwapRow(id, std::move(row));
            for (const OID id : start.created) cls->SwapRow(id, std::nullopt);
        }
        for (auto& [cls, touched] : m_touchedAtStart) cls->m_touched = std::move(touched);
    }
    EndSession();
    Notify();
}

void Workspace::CloseOpenOp() {
    if (!m_openOp) return;
    if (ChangedNothing(*m_openOp)) {
        // Nothing changed: no undo step, and what could be redone still can.
        m_redo = std::move(m_redoBeforeOp);
    } else if (m_withUndo) {
        m_undo.push_back(std::move(*m_openOp));
    }
    m_redoBeforeOp.clear();
    m_openOp.reset();
    m_implicitOp = false;
}

bool Workspace::ChangedNothing(const Operation& op) {
    // The first change journaled for a feature holds its state before the
    // operation; compare that with its state now.
    std::set<std::pair<const FeatureClass*, OID>> seen;
    for (const Change& c : op) {
        if (!seen.emplace(c.cls, c.id).second) continue;
        const Row* now = c.cls->FindRow(c.id);
        if (c.row.has_value() != (now != nullptr)) return false;
        if (now && c.row->Values != now->Values) return false;
    }
    return true;
}

void Workspace::StartEditOperation() {
    if (!m_editing) {
        Raise(err::EditState, "Workspace",
              fmt::format("Cannot start an edit operation: {} is not being edited", m_path));
    }
    CloseOpenOp();
    m_openOp.emplace();
    m_redoBeforeOp = std::move(m_redo);
    m_redo.clear();
}

void Workspace::StopEditOperation() {
    if (!m_openOp) return;
    CloseOpenOp();
    Notify();
}

void Workspace::AbortEditOperation() {
    if (!m_openOp) return;
    Apply(*m_openOp);
    m_openOp.reset();
    m_redo = std::move(m_redoBeforeOp);
    m_redoBeforeOp.clear();
    m_implicitOp = false;
    Notify();
}

bool Workspace::CanUndo() const { return m_openOp.has_value() || !m_undo.empty(); }

void Workspace::UndoEditOperation() {
    if (!m_editing)
        Raise(err::EditState, "Workspace", fmt::format("Cannot undo: {} is not being edited", m_path));
    if (m_openOp) {
        AbortEditOperation();
        return;
    }
    m_implicitOp = false;
    if (m_undo.empty()) return;
    Operation op = std::move(m_undo.back());
    m_undo.pop_back();
    Apply(op);
    m_redo.push_back(std::move(op));
    Notify();
}

void Workspace::RedoEditOperation() {
    if (!m_editing)
        Raise(err::EditState, "Workspace", fmt::format("Cannot redo: {} is not being edited", m_path));
    if (m_redo.empty()) return;
    Operation op = std::move(m_redo.back());
    m_redo.pop_back();
    Apply(op);
    m_undo.push_back(std::move(op));
    m_implicitOp = false;
    Notify();
}

void Workspace::Apply(Operation& op) {
    for (auto it = op.rbegin(); it != op.rend(); ++it) it->row = it->cls->SwapRow(it->id, std::move(it->row));
    for (size_t i = 0, j = op.size(); i + 1 < j; ++i, --j) {
        std::swap(op[i].cls, op[j - 1].cls);
        std::swap(op[i].id, op[j - 1].id);
        op[i].row.swap(op[j - 1].row);
    }
}

bool Workspace::JournalsChange(FeatureClass* cls, OID id) const {
    if (!m_editing) return false;
    if (m_openOp || m_withUndo) return true;
    return !cls->m_journaled.contains(id);
}

void Workspace::RecordBefore(FeatureClass* cls, OID id, const std::optional<Row>& before) {
    if (!m_editing) return;
    if (cls->m_journaled.insert(id)) {
        SessionStart& start = m_sessionStart[cls];
        if (before)
            start.rows.Emplace(id, *before);
        else
            start.created.insert(id);
        ++m_sessionRows;
    }
    if (!m_openOp && !m_withUndo) return;
    Change change{cls, id, before};
    if (m_openOp) {
        m_openOp->push_back(std::move(change));
        return;
    }
    if (!m_implicitOp) {
        m_undo.emplace_back();
        m_redo.clear();
        m_implicitOp = true;
    }
    m_undo.back().push_back(std::move(change));
}

}  // namespace host
