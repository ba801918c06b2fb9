#pragma once
// A workspace: the feature classes of one data source, its XY tolerance, and
// its edit session with an undo journal.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/Signal.h"
#include "host/data/FeatureClass.h"
#include "host/geometry/Relations.h"

namespace host {

class Workspace;

// Writes a workspace's pending changes back to its source (the file layer
// provides one). Must be atomic: on failure it throws and leaves the source
// as it was.
class IWorkspaceStore {
public:
    virtual ~IWorkspaceStore() = default;
    virtual void Save(Workspace& ws) = 0;
};

class Workspace : public std::enable_shared_from_this<Workspace> {
public:
    explicit Workspace(std::string path = "", double xyTolerance = kDefaultXYTolerance);
    ~Workspace();

    [[nodiscard]] const std::string& PathName() const { return m_path; }
    // The source is now at another path (a copy of it): with SetStore, for a
    // workspace that takes over the copy without reading it again.
    void SetPathName(std::string path) { m_path = std::move(path); }
    [[nodiscard]] double XYTolerance() const { return m_tol; }
    void SetXYTolerance(double tol) { m_tol = tol; }

    void AddClass(const FeatureClassPtr& cls);  // takes the class into this workspace
    [[nodiscard]] int ClassCount() const { return static_cast<int>(m_classes.size()); }
    [[nodiscard]] const FeatureClassPtr& Class(int i) const { return m_classes.at(static_cast<size_t>(i)); }
    [[nodiscard]] FeatureClassPtr OpenFeatureClass(const std::string& name) const;  // NotFound

    void SetStore(std::shared_ptr<IWorkspaceStore> store) { m_store = std::move(store); }
    [[nodiscard]] bool HasStore() const { return m_store != nullptr; }
    // Writes pending changes (schema changes and edits made outside an edit
    // session) to the source, then marks every class saved. SaveFailed leaves
    // the source and memory as they were; EditState while being edited (stop
    // the session to save its edits). Without a store only marks saved.
    void Save();
    // Changes not yet written to the source (with deferred writes: also those
    // that saves have committed in memory).
    [[nodiscard]] bool IsDirty() const;

    // Deferred writes, for a working copy that nothing reads until the work is
    // done (the command line's staging folder): a save (Save, StopEditing with
    // save) then commits in memory only, and Flush writes everything committed
    // since the last write at once. Edit sessions, undo and discarding work
    // as they do without.
    void SetDeferredWrites(bool defer) { m_deferWrites = defer; }
    [[nodiscard]] bool DeferredWrites() const { return m_deferWrites; }
    // Writes every pending change to the source through the store (atomic)
    // and marks every class saved; nothing to write: a no-op. SaveFailed
    // leaves the source and memory as they were; EditState while being edited.
    void Flush();

    // --- edit session ---------------------------------------------------
    // Edits outside a session apply at once and stay pending until Save.
    void StartEditing(bool withUndoRedo);  // EditState when already editing
    // save true: write every pending change (the session's and any before it)
    // to the source through the store (atomic), mark saved and end the session;
    // on a failed save the session stays open and SaveFailed is raised. save
    // false: restore every feature, shape and value as it was at StartEditing
    // (created features vanish, deleted ones come back). EditState when not editing.
    void StopEditing(bool save);
    [[nodiscard]] bool IsBeingEdited() const { return m_editing; }
    [[nodiscard]] bool HasUndo() const { return m_withUndo; }
    // EditState when not editing. An operation still open (started and never
    // stopped) is closed first and stays undoable as a unit. An operation that
    // changes anything clears redo; one that leaves every feature as it was
    // (nothing stored, or only the same values) makes no undo step and keeps
    // the redo steps. Without undo an operation is journaled
    // only while open (for AbortEditOperation).
    void StartEditOperation();
    void StopEditOperation();  // closes the open operation (a no-op when none is open)
    // Takes back the open operation as if it had never been started: its
    // changes are rolled back, it leaves nothing to undo or redo, and the redo
    // steps there were before it are kept. A no-op when none is open. This is
    // how a click that is refused or fails part-way leaves no trace.
    void AbortEditOperation();
    [[nodiscard]] bool InEditOperation() const { return m_openOp.has_value(); }
    // Undo the last operation; with an operation open, that one is taken back
    // (AbortEditOperation) and nothing else is undone. Edits made in the session outside any operation form implicit operations
    // (one per run of such edits). Nothing to undo/redo: a no-op. EditState
    // when not editing.
    void UndoEditOperation();
    void RedoEditOperation();
    [[nodiscard]] bool CanUndo() const;
    [[nodiscard]] bool CanRedo() const { return !m_redo.empty(); }
    [[nodiscard]] int UndoCount() const { return static_cast<int>(m_undo.size()); }

    // Called by feature classes after each change: journals the state before
    // it (first touch in the session; the open or implicit operation). Does
    // nothing outside an edit session.
    void RecordBefore(FeatureClass* cls, OID id, const std::optional<Row>& before);
    // Whether RecordBefore would keep the state before a change of the feature.
    [[nodiscard]] bool JournalsChange(FeatureClass* cls, OID id) const;
    // Raised after each completed change of edit state (start, stop, operation
    // stopped, undo, redo); the desktop uses it to refresh menus.
    Signal<void()> EditStateChanged;

private:
    struct Change {
        FeatureClass* cls;
        OID id;
        std::optional<Row> row;  // the state to swap in
    };
    using Operation = std::vector<Change>;
    // Swap every change in reverse order, then reverse the list, so that the
    // next Apply (redo after undo, or undo after redo) runs the other way.
    static void Apply(Operation& op);
    // Whether every feature the operation touched is as it was before it.
    static bool ChangedNothing(const Operation& op);
    void Notify();
    void CloseOpenOp();
    void WriteToStore();  // SaveFailed on failure; marks every class saved on success (deferred: nothing)
    void WriteNow();      // WriteToStore, deferred or not
    void EndSession();

    std::string m_path;
    double m_tol;
    std::vector<FeatureClassPtr> m_classes;
    std::shared_ptr<IWorkspaceStore> m_store;
    bool m_deferWrites = false;

    bool m_editing = false;
    bool m_withUndo = false;
    // The state of each feature of a class at its first touch in the session:
    // the rows as they were, and the ids of the features the session made.
    struct SessionStart {
        RowMap rows;
        IdSet created;
    };
    std::unordered_map<FeatureClass*, SessionStart> m_sessionStart;
    size_t m_sessionRows = 0;  // first touches kept
    static constexpr size_t kLargeSession = 100000;
    std::map<FeatureClass*, IdSet> m_touchedAtStart;                              // restored on discard
    std::optional<Operation> m_openOp;
    std::vector<Operation> m_redoBeforeOp;  // the redo steps while an operation is open
    bool m_implicitOp = false;  // m_undo.back() is an implicit operation still taking edits
    std::vector<Operation> m_undo;
    std::vector<Operation> m_redo;
};
using WorkspacePtr = std::shared_ptr<Workspace>;

}  // namespace host
