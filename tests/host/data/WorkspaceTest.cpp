#include <gtest/gtest.h>

#include "host/Errors.h"
#include "host/data/Workspace.h"

namespace host {
namespace {

using Snapshot = std::map<OID, std::vector<Value>>;

Polyline Line(double x1, double y1, double x2, double y2) { return Polyline(Path{{x1, y1}, {x2, y2}}); }

int32_t ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const HostError& e) {
        return e.Number;
    }
    return 0;
}

// A store that records its calls and fails on request.
class FakeStore : public IWorkspaceStore {
public:
    void Save(Workspace& ws) override {
        ++calls;
        if (fail) Raise(err::FileError, "FakeStore", "disk full");
        saved.clear();
        for (int i = 0; i < ws.ClassCount(); ++i)
            for (OID id : ws.Class(i)->TouchedIds()) saved.push_back(id);
    }
    int calls = 0;
    bool fail = false;
    std::vector<OID> saved;
};

class WorkspaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ws = std::make_shared<Workspace>("roads.gpkg");
        roads = std::make_shared<FeatureClass>("roads", ShapeType::Polyline);
        culverts = std::make_shared<FeatureClass>("culverts", ShapeType::Point);
        ws->AddClass(roads);
        ws->AddClass(culverts);
        roads->AddField({"KTVID", FieldType::Integer});
        for (int i = 0; i < 4; ++i) Road(Line(i * 10, 0, i * 10 + 10, 0), i + 1);
        ws->Save();  // nothing pending
        store = std::make_shared<FakeStore>();
        ws->SetStore(store);
    }
    FeaturePtr Road(const Polyline& line, int32_t ktvid) {
        auto f = roads->CreateFeature();
        f->SetShape(line);
        f->PutValue(2, ktvid);
        f->Store();
        return f;
    }
    void Set(OID id, int32_t ktvid) {
        auto f = roads->GetFeature(id);
        f->PutValue(2, ktvid);
        f->Store();
    }
    Snapshot Snap() const {
        Snapshot s;
        for (const auto& cls : {roads, culverts})
            for (const auto& [id, row] : cls->Rows()) s[id + (cls == culverts ? 1000 : 0)] = row.Values;
        return s;
    }
    // Checks the state and the indexes of both classes.
    void Expect(const Snapshot& s, const char* where) {
        EXPECT_TRUE(Snap() == s) << where;
        EXPECT_TRUE(roads->IndexesConsistent()) << where;
        EXPECT_TRUE(culverts->IndexesConsistent()) << where;
    }

    WorkspacePtr ws;
    FeatureClassPtr roads, culverts;
    std::shared_ptr<FakeStore> store;
};

TEST_F(WorkspaceTest, UndoAllAndRedoAllWalkTheSnapshots) {
    QueryFilter byKtvid;
    byKtvid.WhereClause = "KTVID = 2";
    (void)roads->Search(&byKtvid);  // the hash index is kept through undo and redo

    ws->StartEditing(true);
    std::vector<Snapshot> snaps{Snap()};
    // 1: split road 2 and place a culvert at the split.
    ws->StartEditOperation();
    auto r2 = roads->GetFeature(2);
    r2->SetShape(Line(10, 0, 15, 0));
    r2->Store();
    Road(Line(15, 0, 20, 0), 5);
    auto c = culverts->CreateFeature();
    c->SetShape(Point{15, 0});
    c->Store();
    ws->StopEditOperation();
    snaps.push_back(Snap());
    // 2: the same feature changed twice, one deleted, one created and deleted again.
    ws->StartEditOperation();
    Set(1, 11);
    Set(1, 12);
    roads->GetFeature(3)->Delete();
    Road(Line(0, 5, 5, 5), 9)->Delete();
    ws->StopEditOperation();
    snaps.push_back(Snap());
    // 3: moved, and KTVID onto a value another road holds.
    ws->StartEditOperation();
    auto r4 = roads->GetFeature(4);
    r4->SetShape(Line(20, 0, 30, 0.5));
    r4->PutValue(2, 2);
    r4->Store();
    ws->StopEditOperation();
    snaps.push_back(Snap());
    ASSERT_EQ(ws->UndoCount(), 3);

    for (int i = 2; i >= 0; --i) {
        ws->UndoEditOperation();
        Expect(snaps[static_cast<size_t>(i)], "undo");
    }
    EXPECT_FALSE(ws->CanUndo());
    ws->UndoEditOperation();  // nothing left: no change
    Expect(snaps[0], "extra undo");
    for (size_t i = 1; i < snaps.size(); ++i) {
        ws->RedoEditOperation();
        Expect(snaps[i], "redo");
    }
    EXPECT_FALSE(ws->CanRedo());
    EXPECT_EQ(roads->Query(&byKtvid), (std::vector<OID>{2, 4}));

    // A new operation clears redo.
    ws->UndoEditOperation();
    ASSERT_TRUE(ws->CanRedo());
    ws->StartEditOperation();
    Set(1, 77);
    ws->StopEditOperation();
    EXPECT_FALSE(ws->CanRedo());
    ws->StopEditing(true);
}

TEST_F(WorkspaceTest, AnAbandonedOperationIsUndoneAsAUnit) {
    ws->StartEditing(true);
    const Snapshot start = Snap();
    ws->StartEditOperation();
    Set(1, 100);
    Road(Line(50, 0, 60, 0), 6);
    const Snapshot afterFirst = Snap();

    ws->StartEditOperation();  // the first one was never stopped
    Set(2, 200);
    roads->GetFeature(1)->Delete();
    ws->UndoEditOperation();  // takes back the open one only
    Expect(afterFirst, "open operation taken back");
    ws->UndoEditOperation();
    Expect(start, "abandoned operation undone");

    // Edits outside an operation form one implicit operation.
    Set(1, 11);
    Set(2, 12);
    ws->StartEditOperation();
    Set(3, 13);
    ws->StopEditOperation();
    EXPECT_EQ(ws->UndoCount(), 2);
    ws->UndoEditOperation();
    ws->UndoEditOperation();
    Expect(start, "implicit operation undone");
    ws->StopEditing(false);
}

// A refused or failed click takes its operation back: the data, the undo
// stack and the redo stack are as if it had never been started. An operation
// that changed nothing leaves no step either.
TEST_F(WorkspaceTest, ATakenBackOperationLeavesNoTrace) {
    ws->StartEditing(true);
    const Snapshot start = Snap();
    ws->StartEditOperation();
    Set(1, 100);
    ws->StopEditOperation();
    const Snapshot afterFirst = Snap();
    ws->StartEditOperation();
    Set(2, 200);
    ws->StopEditOperation();
    const Snapshot afterSecond = Snap();
    ws->UndoEditOperation();
    ASSERT_TRUE(ws->CanRedo());

    const struct {
        const char* name;
        std::function<void()> click;
    } clicks[] = {
        {"aborted after changes",
         [&] {
             ws->StartEditOperation();
             Set(3, 300);
             roads->GetFeature(4)->Delete();
             Road(Line(50, 0, 60, 0), 6);
             ws->AbortEditOperation();
         }},
        {"stopped without changes",
         [&] {
             ws->StartEditOperation();
             ws->StopEditOperation();
         }},
        {"stored the values it had",
         [&] {
             ws->StartEditOperation();
             Set(3, 300);
             Set(3, 3);
             ws->StopEditOperation();
         }},
        {"aborted without changes",
         [&] {
             ws->StartEditOperation();
             ws->AbortEditOperation();
         }},
        {"undone while open",
         [&] {
             ws->StartEditOperation();
             Set(3, 301);
             ws->UndoEditOperation();
         }},
    };
    for (const auto& c : clicks) {
        c.click();
        Expect(afterFirst, c.name);
        EXPECT_FALSE(ws->InEditOperation()) << c.name;
        EXPECT_EQ(ws->UndoCount(), 1) << c.name;
        ASSERT_TRUE(ws->CanRedo()) << c.name;
    }
    // The one step that can be redone is still the second operation, and the
    // one to undo the first.
    ws->RedoEditOperation();
    Expect(afterSecond, "redo");
    EXPECT_FALSE(ws->CanRedo());
    ws->UndoEditOperation();
    ws->UndoEditOperation();
    Expect(start, "undo all");
    EXPECT_FALSE(ws->CanUndo());

    // A session without undo: the open operation is still taken back.
    ws->StopEditing(true);
    ws->StartEditing(false);
    ws->StartEditOperation();
    Set(1, 7);
    ws->AbortEditOperation();
    Expect(start, "taken back without undo");
    EXPECT_FALSE(ws->CanUndo());
    ws->StopEditing(false);
}

TEST_F(WorkspaceTest, DiscardRestoresTheStateAtStartEditing) {
    Set(1, 50);  // pending outside a session
    ASSERT_TRUE(ws->IsDirty());
    const IdSet pending = roads->TouchedIds();
    const Snapshot start = Snap();

    ws->StartEditing(true);
    ws->StartEditOperation();
    Set(2, 60);
    Set(1, 70);
    roads->GetFeature(3)->Delete();
    ws->StopEditOperation();
    ws->UndoEditOperation();
    Set(4, 80);  // outside any operation
    auto r = Road(Line(0, 0, 0, 10), 90);
    auto c = culverts->CreateFeature();
    c->SetShape(Point{1, 1});
    c->Store();
    roads->GetFeature(2)->Delete();
    ws->StartEditOperation();  // left open
    Set(1, 71);

    ws->StopEditing(false);
    EXPECT_FALSE(ws->IsBeingEdited());
    Expect(start, "discarded");
    EXPECT_EQ(roads->TouchedIds(), pending);
    EXPECT_TRUE(culverts->TouchedIds().empty());
    EXPECT_FALSE(roads->Exists(r->GetOID()));
    EXPECT_EQ(store->calls, 0);
}

TEST_F(WorkspaceTest, SavingAndItsFailures) {
    EXPECT_EQ(ErrorOf([&] { ws->StartEditOperation(); }), err::EditState);
    EXPECT_EQ(ErrorOf([&] { ws->StopEditing(true); }), err::EditState);
    EXPECT_EQ(ErrorOf([&] { ws->UndoEditOperation(); }), err::EditState);

    // Outside a session edits apply at once and stay pending until Save.
    Set(1, 5);
    EXPECT_EQ(roads->GetFeature(1)->GetValue(2).ToInt32(), 5);
    store->fail = true;
    EXPECT_EQ(ErrorOf([&] { ws->Save(); }), err::SaveFailed);
    EXPECT_TRUE(ws->IsDirty());
    store->fail = false;
    ws->Save();
    EXPECT_EQ(store->saved, std::vector<OID>{1});
    EXPECT_FALSE(ws->IsDirty());

    ws->StartEditing(false);
    EXPECT_EQ(ErrorOf([&] { ws->StartEditing(true); }), err::EditState);
    EXPECT_EQ(ErrorOf([&] { ws->Save(); }), err::EditState);
    Set(2, 6);
    roads->GetFeature(3)->Delete();
    store->fail = true;
    try {
        ws->StopEditing(true);
        ADD_FAILURE() << "saved";
    } catch (const HostError& e) {
        EXPECT_EQ(e.Number, err::SaveFailed);
        EXPECT_NE(e.Description.find("disk full"), std::string::npos);
    }
    EXPECT_TRUE(ws->IsBeingEdited());  // nothing lost: the session is still open
    EXPECT_EQ(roads->GetFeature(2)->GetValue(2).ToInt32(), 6);
    store->fail = false;
    int notified = 0, alsoNotified = 0;
    const ScopedConnection first = ws->EditStateChanged.connect([&] { ++notified; });
    const ScopedConnection second =
        ws->EditStateChanged.connect([&] { ++alsoNotified; });  // adds, replaces nothing
    ws->StopEditing(true);
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(alsoNotified, 1);
    EXPECT_FALSE(ws->IsBeingEdited());
    EXPECT_EQ(store->saved, (std::vector<OID>{2, 3}));
    EXPECT_FALSE(ws->IsDirty());
}

TEST_F(WorkspaceTest, DeferredWritesReachTheStoreOnceOnFlush) {
    ws->SetDeferredWrites(true);
    Set(1, 5);
    ws->Save();  // committed in memory only
    ws->StartEditing(false);
    Set(2, 6);
    ws->StopEditing(true);
    EXPECT_EQ(store->calls, 0);
    EXPECT_TRUE(ws->IsDirty());

    // Sessions, undo and discarding work as without: what was committed stays.
    ws->StartEditing(true);
    Set(3, 7);
    roads->GetFeature(4)->Delete();
    ws->StopEditing(false);
    ws->StartEditing(true);
    ws->StartEditOperation();
    Set(3, 8);
    ws->StopEditOperation();
    ws->UndoEditOperation();
    ws->RedoEditOperation();
    EXPECT_EQ(ErrorOf([&] { ws->Flush(); }), err::EditState);
    ws->StopEditing(true);
    const Snapshot committed = Snap();
    EXPECT_EQ(roads->GetFeature(3)->GetValue(2).ToInt32(), 8);
    EXPECT_TRUE(roads->Exists(4));
    EXPECT_EQ(store->calls, 0);

    store->fail = true;
    EXPECT_EQ(ErrorOf([&] { ws->Flush(); }), err::SaveFailed);
    EXPECT_TRUE(ws->IsDirty());
    Expect(committed, "after a failed flush");
    store->fail = false;
    ws->Flush();
    EXPECT_EQ(store->calls, 2);
    EXPECT_EQ(store->saved, (std::vector<OID>{1, 2, 3}));
    EXPECT_FALSE(ws->IsDirty());
    ws->Flush();  // nothing left to write
    EXPECT_EQ(store->calls, 2);
}

}  // namespace
}  // namespace host
