#pragma once
// The main window of the desktop application: the map canvas, the layers
// panel with the legend, the attribute table and the identify results around
// it; the File, Editor, View and Tools menus; the Kestrune menu and toolbar
// (on a row of its own, so that no tool hides behind the overflow arrow)
// built from the toolbar and menu definitions the system registers, with
// every item's caption, tooltip, bitmap, group separators and enabled state
// asked again after every command and event; the progress dialog of the long
// steps; the map's coordinates and units in the status bar.
//
// It owns the application: its own class registry (every class of the system,
// the default sediment model, the desktop's standard tools), the Qt screen
// display the map draws on and the Qt window system, installed for the
// process while the window lives.

#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/MapDecorations.h"
#include "app/StandardTools.h"
#include "host/Signal.h"
#include "host/framework/ClassRegistry.h"
#include "host/framework/CommandHost.h"
#include "host/map/ClassBreaks.h"
#include "host/map/ILayer.h"

class QAction;
class QActionGroup;
class QDockWidget;
class QLabel;
class QMenu;
class QToolBar;
class QTreeWidget;

namespace host {
class Application;
class Workspace;
struct MouseCursor;
}  // namespace host

class clsExt;

namespace app {

class AttributeTable;
class LayersPanel;
class MapCanvas;
class PlanPanel;
class ProgressDialog;
class QtScreenDisplay;
class QtWindowSystem;

struct MainWindowOptions {
    // Register the default sediment model (when this build has it).
    bool RegisterDefaultModel = true;
    // Called with the window's registry before the application starts.
    std::function<void(host::ClassRegistry&)> Register;
    // No user at the screen: message boxes are answered OK/Yes and written to
    // the standard error stream.
    bool Headless = false;
    // How the culverts are classed by their sediment (quantiles, as the
    // styles the command line writes into the results).
    host::ClassMethod CulvertClasses = host::ClassMethod::Quantiles;
};

class MainWindow final : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(MainWindowOptions options = {}, QWidget* parent = nullptr);
    ~MainWindow() override;

    // --- File ------------------------------------------------------------------
    // false when the file could not be read (the message has been shown).
    bool OpenProject(const QString& path);
    // What the last OpenProject could not open (one line per layer).
    [[nodiscard]] const std::vector<std::string>& OpenWarnings() const { return m_openWarnings; }
    bool SaveProject(const QString& path);
    bool Save();    // to the project's file, or asks for one
    bool SaveAs();  // asks for a file
    void NewProject();
    // The map as the canvas shows it, at the size given.
    [[nodiscard]] QImage RenderImage(QSize size);
    bool ExportPng(const QString& path, QSize size = {});
    // Adds the layers of a data file (a raster, or the named layers of a
    // vector source; with no names, every layer of a source that has one, or
    // those the user chooses when it has several). Top of the map.
    std::vector<host::LayerPtr> AddDataFile(const QString& path, const QStringList& layerNames = {});
    // Removes the layer from the map (the extension hears of it).
    void RemoveLayer(const host::LayerPtr& layer);
    void MoveLayer(const host::LayerPtr& layer, int delta);
    void SetLayerVisible(const host::LayerPtr& layer, bool visible);
    void OpenAttributeTable(const host::LayerPtr& layer);

    // --- View ----------------------------------------------------------------------
    void SetCulvertClasses(host::ClassMethod method);
    [[nodiscard]] host::ClassMethod CulvertClasses() const { return m_classMethod; }
    void SetDecorations(DecorationOptions options);

    // --- commands ------------------------------------------------------------------
    // Runs the command (or chooses the tool) as its button would.
    void RunCommand(const std::string& progId);
    // The first action bound to a command (menu before toolbar); null when none.
    [[nodiscard]] QAction* ActionFor(const std::string& progId) const;
    [[nodiscard]] std::vector<QAction*> ActionsFor(const std::string& progId) const;
    [[nodiscard]] QLineEdit* SedBox() const { return m_sedBox; }
    [[nodiscard]] QMenu* KestruneMenu() const { return m_kestruneMenu; }
    [[nodiscard]] QToolBar* KestruneToolBar() const { return m_kestruneBar; }
    // Why the Kestrune toolbar or menu could not be built (empty when they were).
    [[nodiscard]] const QStringList& BarProblems() const { return m_barProblems; }

    // --- Editor --------------------------------------------------------------------
    // The workspace the Editor menu works on: the road layer's, else the
    // chosen layer's, else the first feature layer's.
    [[nodiscard]] host::Workspace* EditWorkspace() const;
    void StartEditing();
    void SaveEdits();
    // Asks whether to save; false when the user cancelled.
    bool StopEditing();
    void Undo();
    void Redo();
    [[nodiscard]] QAction* UndoAction() const { return m_undo; }
    [[nodiscard]] QAction* RedoAction() const { return m_redo; }

    // --- parts -----------------------------------------------------------------------
    [[nodiscard]] host::Application& App() const { return *m_app; }
    [[nodiscard]] host::CommandHost& Commands() const;
    [[nodiscard]] std::shared_ptr<clsExt> Ext() const;
    [[nodiscard]] MapCanvas* Canvas() const { return m_canvas; }
    [[nodiscard]] const std::shared_ptr<QtScreenDisplay>& Display() const { return m_display; }
    [[nodiscard]] QtWindowSystem& Windows() const { return *m_windows; }
    [[nodiscard]] LayersPanel* Layers() const { return m_layers; }
    [[nodiscard]] AttributeTable* Table() const { return m_table; }
    [[nodiscard]] QTreeWidget* IdentifyResults() const { return m_identify; }
    [[nodiscard]] PlanPanel* Plan() const { return m_plan; }
    [[nodiscard]] QDockWidget* PlanDock() const { return m_planDock; }
    [[nodiscard]] ProgressDialog* Progress() const { return m_progress; }
    // The status bar's text of the map's units (and coordinate system).
    [[nodiscard]] QString UnitsText() const;
    [[nodiscard]] bool IsModified() const { return m_modified; }
    [[nodiscard]] QString ProjectPath() const;

    // What every handled event ends with: the pending redraw, the map's
    // styles, the command states, the title.
    void AfterEvent();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    class ViewEvents;

    void BuildMenus();
    void BuildViewMenu();
    void HighlightIdentified();
    void UpdateUnits();
    void BuildKestruneBars();
    void BuildStandardTools();
    void FillMenu(QMenu* menu, const host::CommandHost::Bar& bar);
    void FillToolBar(QToolBar* bar, const host::CommandHost::Bar& def);
    QAction* MakeAction(const host::CommandHost::Item& item, QObject* parent);
    void SyncStates();
    void ApplyStyles();
    void ApplyCursor(const host::MouseCursor& cursor);
    void UpdateTitle();
    void SetModified(bool modified);
    void ShowIdentify(const std::vector<IdentifyItem>& items);
    void RecomputeTotalSediment();
    void WatchWorkspace(const host::LayerPtr& layer);
    bool ConfirmClose();
    bool AskSaveEdits();
    void ShowError(const std::exception& e);
    template <class F>
    void Guarded(F&& f);

    MainWindowOptions m_options;
    std::vector<std::string> m_openWarnings;
    std::unique_ptr<host::ClassRegistry> m_registry;
    std::shared_ptr<QtWindowSystem> m_windows;
    std::shared_ptr<QtScreenDisplay> m_display;
    std::unique_ptr<host::Application> m_app;
    std::shared_ptr<ViewEvents> m_viewEvents;
    DesktopServices m_services;

    MapCanvas* m_canvas = nullptr;
    LayersPanel* m_layers = nullptr;
    AttributeTable* m_table = nullptr;
    QDockWidget* m_tableDock = nullptr;
    QDockWidget* m_identifyDock = nullptr;
    QTreeWidget* m_identify = nullptr;
    PlanPanel* m_plan = nullptr;
    QDockWidget* m_planDock = nullptr;
    QLabel* m_coords = nullptr;
    QLabel* m_units = nullptr;
    ProgressDialog* m_progress = nullptr;
    QString m_cancelled;  // what the status bar says of the step the user stopped
    std::vector<host::Geometry> m_identified;  // by top-level row of the identify results
    host::ClassMethod m_classMethod = host::ClassMethod::Quantiles;
    QActionGroup* m_classGroup = nullptr;
    QMenu* m_kestruneMenu = nullptr;
    QToolBar* m_kestruneBar = nullptr;
    QPointer<QLineEdit> m_sedBox;
    std::string m_sedBoxProgID;
    QStringList m_barProblems;

    QAction* m_startEditing = nullptr;
    QAction* m_saveEdits = nullptr;
    QAction* m_stopEditing = nullptr;
    QAction* m_undo = nullptr;
    QAction* m_redo = nullptr;
    QActionGroup* m_toolGroup = nullptr;

    struct Bound {
        QPointer<QAction> Action;
        std::string ProgID;
        std::shared_ptr<host::ICommand> Command;
    };
    std::vector<Bound> m_bound;
    std::vector<std::weak_ptr<host::Workspace>> m_watched;
    std::vector<host::ScopedConnection> m_watching;  // their EditStateChanged
    int m_executing = 0;
    bool m_busy = false;
    bool m_modified = false;
    bool m_tablePending = false;
};

// The program: the main window, or with --render PROJECT OUT.png [--size WxH]
// the map of a project written to an image without a screen; --help lists
// every option.
int RunDesktop(int argc, char** argv);

}  // namespace app
