#include "app/MainWindow.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDockWidget>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cctype>
#include <exception>
#include <iostream>
#include <tuple>

#include "app/AttributeTable.h"
#include "app/LayersPanel.h"
#include "app/Legend.h"
#include "app/MapCanvas.h"
#include "app/PlanPanel.h"
#include "app/ProgressDialog.h"
#include "app/QtScreenDisplay.h"
#include "app/QtWindowSystem.h"
#include "app/ReachRenderer.h"
#include "app/ReportExport.h"
#include "app/SedRenderer.h"
#include "core/clsExt.h"
#include "host/Errors.h"
#include "host/Strings.h"
#include "host/data/Workspace.h"
#include "host/framework/Application.h"
#include "host/framework/ITool.h"
#include "host/framework/IToolControl.h"
#include "host/framework/WindowSystem.h"
#include "host/framework/qt/FormView.h"
#include "host/gdal/GdalIO.h"
#include "host/map/FeatureLayer.h"
#include "host/map/GroupLayer.h"
#include "host/map/Map.h"
#include "host/map/RasterLayer.h"
#include "host/project/ProjectFile.h"
#include "network/Util.h"
#include "sedmodel/Register.h"
#include "ui/Register.h"
#include "ui/Resources.h"

namespace app {

namespace {

constexpr const char* kToolBarProgID = "Kestrune.clsToolBar";
constexpr const char* kMenuProgID = "Kestrune.clsMenu";
constexpr const char* kSedField = "SED";
const host::RgbColor kStreamColor{0, 112, 255};

QString Q(const std::string& s) { return QString::fromStdString(s); }

QImage ImageOf(const ui::ImageResource& r) {
    QImage image(r.Rgba.data(), r.Width, r.Height, r.Width * 4, QImage::Format_RGBA8888);
    return image.copy();
}

QIcon IconFor(const std::string& bitmap) {
    if (bitmap.empty()) return {};
    const ui::ImageResource* r = ui::FindBitmap(bitmap);
    if (!r || r->Width <= 0) return {};
    return QIcon(QPixmap::fromImage(ImageOf(*r)));
}

QCursor CursorFor(const host::MouseCursor& c) {
    if (c.Name.empty()) return c.Code == host::MouseCursor::Busy().Code ? QCursor(Qt::WaitCursor) : QCursor();
    if (c.Name == "qt:openhand") return QCursor(Qt::OpenHandCursor);
    if (c.Name == "qt:zoomin" || c.Name == "qt:zoomout") return QCursor(Qt::CrossCursor);
    if (c.Name == "qt:whatsthis") return QCursor(Qt::WhatsThisCursor);
    if (const ui::ImageResource* r = ui::FindCursor(c.Name); r && r->Width > 0) {
        return QCursor(QPixmap::fromImage(ImageOf(*r)), r->HotSpotX, r->HotSpotY);
    }
    return QCursor(Qt::CrossCursor);
}

bool IsStreamName(const std::string& name) { return host::ToLower(name).find("stream") != std::string::npos; }

// Whether a layer still draws with the symbol it started with.
bool HasDefaultSymbol(const host::IFeatureLayer& layer) {
    auto simple = std::dynamic_pointer_cast<host::SimpleRenderer>(layer.Renderer());
    return simple && layer.FeatureClass() &&
           simple->GetSymbol() == host::FeatureLayer::DefaultSymbol(layer.FeatureClass()->GetShapeType());
}

void AllLayers(const host::LayerPtr& layer, std::vector<host::LayerPtr>& out) {
    if (!layer) return;
    out.push_back(layer);
    if (auto* g = dynamic_cast<host::GroupLayer*>(layer.get())) {
        for (int i = 0; i < g->Count(); ++i) AllLayers(g->Layer(i), out);
    }
}

}  // namespace

// --- the map's events ---------------------------------------------------------------

class MainWindow::ViewEvents final : public host::IActiveViewEvents {
public:
    explicit ViewEvents(MainWindow& w) : m_w(w) {}
    void ItemAdded(const host::LayerPtr& item) override { m_w.WatchWorkspace(item); }
    void ItemDeleted(const host::LayerPtr& item) override {
        if (m_w.m_table && m_w.m_table->Layer() == item) m_w.m_table->SetLayer(nullptr);
    }
    void ContentsChanged() override {
        if (m_w.m_layers) m_w.m_layers->Reload();
    }
    void SelectionChanged() override { ScheduleTable(); }
    void ViewRefreshed(host::ViewPhase, const host::LayerPtr&, const host::Envelope*) override { ScheduleTable(); }

private:
    void ScheduleTable() {
        if (m_w.m_tablePending || !m_w.m_table || !m_w.m_table->Layer()) return;
        m_w.m_tablePending = true;
        QPointer<MainWindow> w(&m_w);
        QTimer::singleShot(0, &m_w, [w] {
            if (!w) return;
            w->m_tablePending = false;
            w->m_table->Refresh();
        });
    }
    MainWindow& m_w;
};

// --- construction -----------------------------------------------------------------------

MainWindow::MainWindow(MainWindowOptions options, QWidget* parent)
    : QMainWindow(parent), m_options(std::move(options)), m_registry(std::make_unique<host::ClassRegistry>()) {
    setObjectName("KestruneMainWindow");
    m_classMethod = m_options.CulvertClasses;
    m_windows = std::make_shared<QtWindowSystem>(this);
    if (m_options.Headless) {
        m_windows->Answer = [](const host::MessageRecord& m) {
            std::cerr << m.Text << "\n";
            if (m.Buttons == host::MsgButtons::YesNo || m.Buttons == host::MsgButtons::YesNoCancel)
                return host::MsgResult::Yes;
            return host::MsgResult::OK;
        };
    }
    m_windows->OnMessage = [this](const host::MessageRecord& m) {
        statusBar()->showMessage(Q(m.Text).replace('\n', ' '), 8000);
    };
    host::SetWindowSystem(m_windows);
    qtviews::FormView::SetAfterHandler([this] { AfterEvent(); });

    RegisterKestrune(*m_registry);
    if (m_options.RegisterDefaultModel) RegisterSedModel(*m_registry);
    if (m_options.Register) m_options.Register(*m_registry);
    RegisterStandardTools(*m_registry, &m_services);

    m_display = std::make_shared<QtScreenDisplay>();
    m_app =
        std::make_unique<host::Application>(*m_registry, m_display, std::make_shared<host::ProjectFile>());
    std::weak_ptr<host::Map> weakMap = m_app->GetDocument()->GetMap();
    m_display->SetMapDrawer([weakMap](host::IScreenDisplay& d, const host::Envelope& area) {
        if (auto map = weakMap.lock()) map->Draw(d, area);
    });
    m_display->SetCursorHandler([this](const host::MouseCursor& c) { ApplyCursor(c); });
    m_viewEvents = std::make_shared<ViewEvents>(*this);
    m_app->GetDocument()->GetMap()->AddActiveViewEvents(m_viewEvents);

    m_canvas = new MapCanvas(m_display, this);
    m_canvas->SetCommandHost(&m_app->Commands());
    m_canvas->SetMap(m_app->GetDocument()->GetMap());
    setCentralWidget(m_canvas);
    m_services.Canvas = m_canvas;
    m_services.ShowIdentify = [this](const std::vector<IdentifyItem>& items) { ShowIdentify(items); };

    m_layers = new LayersPanel(this);
    m_layers->SetMap(m_app->GetDocument()->GetMap());
    auto* layersDock = new QDockWidget("Layers", this);
    layersDock->setObjectName("LayersDock");
    layersDock->setWidget(m_layers);
    addDockWidget(Qt::LeftDockWidgetArea, layersDock);

    m_table = new AttributeTable(this);
    m_tableDock = new QDockWidget("Attributes", this);
    m_tableDock->setObjectName("AttributesDock");
    m_tableDock->setWidget(m_table);
    addDockWidget(Qt::BottomDockWidgetArea, m_tableDock);
    m_tableDock->hide();

    m_identify = new QTreeWidget(this);
    m_identify->setObjectName("IdentifyResults");
    m_identify->setColumnCount(2);
    m_identify->setHeaderLabels({"Field", "Value"});
    m_identifyDock = new QDockWidget("Identify", this);
    m_identifyDock->setObjectName("IdentifyDock");
    m_identifyDock->setWidget(m_identify);
    addDockWidget(Qt::RightDockWidgetArea, m_identifyDock);
    m_identifyDock->hide();

    m_plan = new PlanPanel(*this, this);
    m_planDock = new QDockWidget("Plan", this);
    m_planDock->setObjectName("PlanDock");
    m_planDock->setWidget(m_plan);
    addDockWidget(Qt::RightDockWidgetArea, m_planDock);
    m_planDock->hide();
    connect(m_plan, &PlanPanel::Applied, this, [this] {
        SetModified(true);
        AfterEvent();
    });

    m_coords = new QLabel(this);
    m_coords->setObjectName("MapCoordinates");
    m_coords->setMinimumWidth(240);
    statusBar()->addPermanentWidget(m_coords);
    m_units = new QLabel(this);
    m_units->setObjectName("MapUnits");
    statusBar()->addPermanentWidget(m_units);

    m_progress = new ProgressDialog(m_app->Progress(), this);
    connect(m_progress, &ProgressDialog::StepEnded, this, [this](const QString& label, bool cancelled) {
        if (!cancelled) return;
        m_cancelled = label + " cancelled: the run's edits were discarded";
        statusBar()->showMessage(m_cancelled, 8000);
    });

    connect(m_canvas, &MapCanvas::EventHandled, this, [this] {
        if (auto cmd = Commands().ActiveCommand()) {
            if (cmd->Category() != "Desktop") SetModified(true);
        }
        AfterEvent();
    });
    connect(m_canvas, &MapCanvas::MapPositionChanged, this, [this](double x, double y) {
        const host::Units units = m_app->GetDocument()->GetMap()->MapUnits();
        const int decimals = units == host::Units::DecimalDegrees ? 6 : 2;
        m_coords->setText(QString("X %1  Y %2 %3")
                              .arg(x, 0, 'f', decimals)
                              .arg(y, 0, 'f', decimals)
                              .arg(units == host::Units::Unknown ? QString() : Q(UnitSymbol(units))));
    });
    connect(m_identify, &QTreeWidget::currentItemChanged, this, [this] { HighlightIdentified(); });
    connect(m_identifyDock, &QDockWidget::visibilityChanged, this, [this](bool visible) {
        if (!visible) m_canvas->SetHighlight({});
    });
    connect(m_canvas, &MapCanvas::ContextMenuWanted, this, [this](QPoint global) {
        QMenu menu(this);
        menu.addAction("Full Extent", this, [this] { m_canvas->ZoomToFullExtent(); });
        menu.addAction("Zoom In", this, [this] { m_canvas->ZoomAbout(m_canvas->rect().center(), 2.0); });
        menu.addAction("Zoom Out", this, [this] { m_canvas->ZoomAbout(m_canvas->rect().center(), 0.5); });
        menu.exec(global);
    });
    connect(m_layers, &LayersPanel::AddDataRequested, this, [this] {
        const QString path = QFileDialog::getOpenFileName(this, "Add Data", QString(),
                                                          "GIS data (*.gpkg *.shp *.geojson *.json *.tif *.tiff "
                                                          "*.asc *.img *.vrt *.kml *.gml *.csv);;All files (*)");
        if (!path.isEmpty()) AddDataFile(path);
    });
    connect(m_layers, &LayersPanel::RemoveRequested, this, &MainWindow::RemoveLayer);
    connect(m_layers, &LayersPanel::MoveRequested, this, &MainWindow::MoveLayer);
    connect(m_layers, &LayersPanel::TableRequested, this, &MainWindow::OpenAttributeTable);
    connect(m_layers, &LayersPanel::VisibilityChanged, this, &MainWindow::SetLayerVisible);
    connect(m_layers, &LayersPanel::CurrentLayerChanged, this, [this](const host::LayerPtr&) { SyncStates(); });
    connect(m_layers, &LayersPanel::ZoomToLayerRequested, this, [this](const host::LayerPtr& layer) {
        host::Envelope env = layer->AreaOfInterest();
        if (env.IsEmpty()) return;
        env.Expand(1.04, 1.04, true);
        m_app->GetDocument()->GetMap()->SetExtent(env);
        m_app->GetDocument()->GetMap()->Refresh();
        AfterEvent();
    });

    m_app->Startup();
    BuildMenus();
    BuildViewMenu();
    BuildStandardTools();
    BuildKestruneBars();
    for (const std::string& e : m_app->LoadErrors()) statusBar()->showMessage(Q(e), 10000);
    if (!m_barProblems.isEmpty()) statusBar()->showMessage(m_barProblems.join("; "), 10000);

    Guarded([this] { Commands().Execute(host::UID{kPanToolProgID}); });
    resize(1100, 760);
    UpdateTitle();
    AfterEvent();
}

MainWindow::~MainWindow() {
    qtviews::FormView::SetAfterHandler(nullptr);
    m_windows->CloseAll();
    for (auto& bound : m_bound) {
        if (auto control = std::dynamic_pointer_cast<host::IToolControl>(bound.Command)) {
            if (auto* window = control->hWnd()) window->OnTextChanged = nullptr;
        }
    }
    m_watching.clear();
    try {
        m_app->Shutdown();
    } catch (...) {
        // The window goes whatever the extensions do.
    }
    m_display->SetCursorHandler(nullptr);
    if (m_busy) QApplication::restoreOverrideCursor();
    m_app.reset();
    m_display->SetMapDrawer(nullptr);
    host::SetWindowSystem(nullptr);
}

host::CommandHost& MainWindow::Commands() const { return m_app->Commands(); }

std::shared_ptr<clsExt> MainWindow::Ext() const { return clsExt::Find(m_app.get()); }

QString MainWindow::ProjectPath() const { return Q(m_app->GetDocument()->FilePath()); }

void MainWindow::ShowError(const std::exception& e) {
    host::MsgBox(e.what(), host::MsgButtons::OK, host::MsgIcon::Critical);
}

template <class F>
void MainWindow::Guarded(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        ShowError(e);
    }
}

void MainWindow::BuildMenus() {
    QMenu* file = menuBar()->addMenu("&File");
    file->addAction("&New", QKeySequence::New, this, [this] {
        if (ConfirmClose()) NewProject();
    });
    file->addAction("&Open Project...", QKeySequence::Open, this, [this] {
        if (!ConfirmClose()) return;
        const QString path = QFileDialog::getOpenFileName(this, "Open Project", QString(),
                                                          "Kestrune projects (*.ktp *.kestrune *.json);;All files (*)");
        if (!path.isEmpty()) OpenProject(path);
    });
    file->addAction("&Save", QKeySequence::Save, this, [this] { Save(); });
    file->addAction("Save &As...", QKeySequence::SaveAs, this, [this] { SaveAs(); });
    file->addSeparator();
    file->addAction("&Add Data...", this, [this] { emit m_layers->AddDataRequested(); });
    file->addAction("&Export Map as PNG...", this, [this] {
        const QString path = QFileDialog::getSaveFileName(this, "Export Map", QString(), "PNG images (*.png)");
        if (!path.isEmpty()) ExportPng(path);
    });
    file->addAction("Export &Report...", this, [this] { ExportReport(*this); });
    file->addSeparator();
    file->addAction("E&xit", QKeySequence::Quit, this, &QWidget::close);

    QMenu* editor = menuBar()->addMenu("&Editor");
    m_startEditing = editor->addAction("&Start Editing", this, &MainWindow::StartEditing);
    m_saveEdits = editor->addAction("Sa&ve Edits", this, &MainWindow::SaveEdits);
    m_stopEditing = editor->addAction("S&top Editing", this, [this] { StopEditing(); });
    editor->addSeparator();
    m_undo = editor->addAction("&Undo", this, &MainWindow::Undo);
    m_undo->setObjectName("EditorUndo");
    m_undo->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
    m_redo = editor->addAction("&Redo", this, &MainWindow::Redo);
    m_redo->setObjectName("EditorRedo");
    m_redo->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Y), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)});
    for (QAction* a : {m_undo, m_redo}) a->setShortcutContext(Qt::WindowShortcut);
}

void MainWindow::BuildStandardTools() {
    QToolBar* bar = addToolBar("Tools");
    bar->setObjectName("StandardTools");
    QMenu* menu = menuBar()->addMenu("&Tools");
    m_toolGroup = new QActionGroup(this);
    m_toolGroup->setExclusionPolicy(QActionGroup::ExclusionPolicy::None);
    for (const std::string& progId : StandardToolProgIDs()) {
        std::shared_ptr<host::ICommand> command;
        try {
            command = Commands().Command(host::UID{progId});
        } catch (const std::exception&) {
            continue;
        }
        host::CommandHost::Item item;
        item.ProgID = progId;
        item.Command = command;
        QAction* action = MakeAction(item, this);
        bar->addAction(action);
        menu->addAction(action);
    }
    menu->addSeparator();
    menu->addAction(m_planDock->toggleViewAction());
}

QAction* MainWindow::MakeAction(const host::CommandHost::Item& item, QObject* parent) {
    auto* action = new QAction(Q(item.Command->Caption()), parent);
    action->setObjectName(Q(item.ProgID));
    const std::string tooltip = item.Command->Tooltip();
    action->setToolTip(Q(tooltip.empty() ? item.Command->Caption() : tooltip));
    action->setStatusTip(Q(item.Command->Message()));
    action->setIcon(IconFor(item.Command->Bitmap()));
    action->setCheckable(std::dynamic_pointer_cast<host::ITool>(item.Command) != nullptr);
    const std::string progId = item.ProgID;
    connect(action, &QAction::triggered, this, [this, progId] { RunCommand(progId); });
    m_bound.push_back({action, progId, item.Command});
    return action;
}

void MainWindow::FillMenu(QMenu* menu, const host::CommandHost::Bar& bar) {
    for (const auto& item : bar.Items) {
        if (item.Group && !menu->isEmpty()) menu->addSeparator();
        if (item.Menu) {
            FillMenu(menu->addMenu(Q(item.Menu->Caption)), *item.Menu);
        } else if (item.Command) {
            menu->addAction(MakeAction(item, menu));
        }
    }
}

void MainWindow::FillToolBar(QToolBar* bar, const host::CommandHost::Bar& def) {
    bool first = true;
    for (const auto& item : def.Items) {
        if (item.Group && !first) bar->addSeparator();
        first = false;
        if (item.Menu) {
            auto* button = new QToolButton(bar);
            button->setObjectName(Q(item.ProgID));
            button->setText(Q(item.Menu->Caption));
            button->setPopupMode(QToolButton::InstantPopup);
            auto* menu = new QMenu(Q(item.Menu->Caption), button);
            FillMenu(menu, *item.Menu);
            button->setMenu(menu);
            bar->addWidget(button);
        } else if (auto control = std::dynamic_pointer_cast<host::IToolControl>(item.Command)) {
            host::ToolControlWindow* window = control->hWnd();
            auto* edit = new QLineEdit(bar);
            edit->setObjectName(Q(item.ProgID));
            edit->setReadOnly(window ? window->ReadOnly : true);
            edit->setAlignment(Qt::AlignRight);
            edit->setToolTip(Q(item.Command->Message()));
            const int chars = window ? std::max(4, window->WidthChars) : 12;
            edit->setFixedWidth(edit->fontMetrics().averageCharWidth() * chars + 12);
            if (window) {
                edit->setText(Q(window->Text()));
                QPointer<QLineEdit> guard(edit);
                window->OnTextChanged = [guard](const std::string& text) {
                    if (guard) guard->setText(Q(text));
                };
            }
            bar->addWidget(edit);
            m_sedBox = edit;
            m_sedBoxProgID = item.ProgID;
            m_bound.push_back({nullptr, item.ProgID, item.Command});
        } else if (item.Command) {
            bar->addAction(MakeAction(item, bar));
        }
    }
}

void MainWindow::BuildKestruneBars() {
    try {
        auto menuDef = Commands().LoadBar(host::UID{kMenuProgID});
        m_kestruneMenu = menuBar()->addMenu(Q(menuDef->Caption.empty() ? "Kestrune" : menuDef->Caption));
        m_kestruneMenu->setObjectName("KestruneMenu");
        FillMenu(m_kestruneMenu, *menuDef);
    } catch (const std::exception& e) {
        m_barProblems << QString("The Kestrune menu could not be built: %1").arg(e.what());
    }
    try {
        auto barDef = Commands().LoadBar(host::UID{kToolBarProgID});
        // A row of its own: beside the standard tools it would hide its last
        // tools behind the overflow arrow on an ordinary screen.
        addToolBarBreak();
        m_kestruneBar = addToolBar(Q(barDef->Caption.empty() ? "Kestrune" : barDef->Caption));
        m_kestruneBar->setObjectName("KestruneToolBar");
        m_kestruneBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        FillToolBar(m_kestruneBar, *barDef);
    } catch (const std::exception& e) {
        m_barProblems << QString("The Kestrune toolbar could not be built: %1").arg(e.what());
    }
}

// --- states ------------------------------------------------------------------------------------

void MainWindow::AfterEvent() {
    // A tool or command may have changed the controls of a form that is shown.
    for (qtviews::FormView* view : m_windows->Views()) {
        if (view->Presenter().Visible()) view->Pull();
    }
    if (m_executing > 0) {  // a form of a running command: the command finishes first
        SyncStates();
        return;
    }
    try {
        m_display->UpdateWindow();
    } catch (const std::exception& e) {
        ShowError(e);
    }
    ApplyStyles();
    Guarded([this] { Commands().RefreshStates(); });
    SyncStates();
    UpdateTitle();
}

void MainWindow::SyncStates() {
    host::CommandHost& commands = Commands();
    const auto& active = commands.ActiveCommand();
    for (const Bound& b : m_bound) {
        const bool enabled = commands.IsEnabled(host::UID{b.ProgID});
        if (b.Action) {
            b.Action->setEnabled(enabled);
            if (b.Action->isCheckable()) b.Action->setChecked(active && b.Command == active);
        } else if (b.ProgID == m_sedBoxProgID && m_sedBox) {
            m_sedBox->setEnabled(enabled);
        }
    }
    host::Workspace* ws = EditWorkspace();
    const bool editing = ws && ws->IsBeingEdited();
    if (m_startEditing) {
        m_startEditing->setEnabled(ws && !editing);
        m_saveEdits->setEnabled(editing);
        m_stopEditing->setEnabled(editing);
        m_undo->setEnabled(editing && ws->CanUndo());
        m_redo->setEnabled(editing && ws->CanRedo());
    }
}

void MainWindow::ApplyStyles() {
    auto map = m_app->GetDocument()->GetMap();
    auto ext = Ext();
    std::vector<host::LayerPtr> layers;
    for (int i = 0; i < map->LayerCount(); ++i) AllLayers(map->Layer(i), layers);
    bool restyled = false;
    for (const auto& layer : layers) {
        auto fl = std::dynamic_pointer_cast<host::IFeatureLayer>(layer);
        if (!fl || !fl->FeatureClass()) continue;
        if (ApplyReachStyle(*fl)) continue;
        const bool isStream = (ext && ext->StreamLayer() == fl) ||
                              (IsStreamName(fl->Name()) && fl->FeatureClass()->GetShapeType() == host::ShapeType::Polyline);
        if (isStream && HasDefaultSymbol(*fl)) {
            fl->SetRenderer(std::make_shared<host::SimpleRenderer>(host::Symbol::Line(kStreamColor, 1.5)));
            restyled = true;
        }
        const bool isCulverts = ext && ext->CulvLayer() == fl;
        auto sed = std::dynamic_pointer_cast<SedRenderer>(fl->Renderer());
        const bool analysed = isCulverts && ext->IsAnalyzed() && fl->FeatureClass()->FindField(kSedField) >= 0;
        // After an analysis culverts show their sediment unless the user gave them unique values.
        if (analysed && (sed || std::dynamic_pointer_cast<host::SimpleRenderer>(fl->Renderer()))) {
            CulvertSediment now = ReadCulvertSediment(*fl->FeatureClass(), kSedField);
            // The classes are computed again only when the values or the method changed.
            if (!sed || sed->Method() != m_classMethod || !(sed->Sediment() == now)) {
                fl->SetRenderer(std::make_shared<SedRenderer>(kSedField, std::move(now), m_classMethod));
                restyled = true;
            }
        } else if (sed && !analysed) {
            fl->SetRenderer(std::make_shared<host::SimpleRenderer>(
                host::FeatureLayer::DefaultSymbol(fl->FeatureClass()->GetShapeType())));
            restyled = true;
        }
    }
    Legend legend = BuildLegend(*map, [this](const host::Raster& r) { return m_display->ValueRange(r); });
    if (!(legend == m_canvas->GetLegend())) {
        m_layers->SetLegend(legend);
        m_canvas->SetLegend(std::move(legend));
    }
    if (restyled) {
        map->Refresh();
        try {
            m_display->UpdateWindow();
        } catch (const std::exception& e) {
            ShowError(e);
        }
    }
    UpdateUnits();
}

void MainWindow::UpdateUnits() {
    if (m_units) m_units->setText(UnitsText());
}

QString MainWindow::UnitsText() const {
    auto map = m_app->GetDocument()->GetMap();
    const host::SpatialReference srs = map->GetSpatialReference();
    QString text = "Map units: " + Q(UnitName(map->MapUnits()));
    if (!srs.Name.empty()) text += "  (" + Q(srs.Name) + ")";
    return text;
}

void MainWindow::BuildViewMenu() {
    QMenu* view = menuBar()->addMenu("&View");
    view->setObjectName("ViewMenu");
    const auto toggle = [this, view](const char* name, const QString& text, bool DecorationOptions::*flag) {
        QAction* action = view->addAction(text);
        action->setObjectName(name);
        action->setCheckable(true);
        action->setChecked(m_canvas->Decorations().*flag);
        connect(action, &QAction::toggled, this, [this, flag](bool on) {
            DecorationOptions options = m_canvas->Decorations();
            options.*flag = on;
            SetDecorations(options);
        });
    };
    toggle("ViewLegend", "&Legend", &DecorationOptions::ShowLegend);
    toggle("ViewScaleBar", "&Scale Bar", &DecorationOptions::ShowScaleBar);
    toggle("ViewNorthArrow", "&North Arrow", &DecorationOptions::ShowNorthArrow);
    view->addSeparator();
    QMenu* classes = view->addMenu("Culvert &Classes");
    classes->setObjectName("CulvertClassesMenu");
    m_classGroup = new QActionGroup(this);
    for (const auto& [name, text, method] :
         {std::tuple{"ClassesNaturalBreaks", "&Natural Breaks (Jenks)", host::ClassMethod::NaturalBreaks},
          std::tuple{"ClassesQuantiles", "&Quantiles", host::ClassMethod::Quantiles}}) {
        QAction* action = classes->addAction(text);
        action->setObjectName(name);
        action->setCheckable(true);
        action->setChecked(method == m_classMethod);
        action->setStatusTip("Class the culverts by their sediment (SED) in five classes, and 0 apart");
        m_classGroup->addAction(action);
        const host::ClassMethod m = method;
        connect(action, &QAction::triggered, this, [this, m] { SetCulvertClasses(m); });
    }
}

void MainWindow::SetCulvertClasses(host::ClassMethod method) {
    m_classMethod = method;
    if (m_classGroup) {
        for (QAction* a : m_classGroup->actions())
            a->setChecked(a->objectName() ==
                          (method == host::ClassMethod::Quantiles ? "ClassesQuantiles" : "ClassesNaturalBreaks"));
    }
    ApplyStyles();
}

void MainWindow::SetDecorations(DecorationOptions options) { m_canvas->SetDecorations(options); }

void MainWindow::ApplyCursor(const host::MouseCursor& cursor) {
    if (cursor == host::MouseCursor::Busy()) {
        if (!m_busy) {
            m_busy = true;
            QApplication::setOverrideCursor(Qt::WaitCursor);
            statusBar()->showMessage("Working...");
            statusBar()->repaint();
        }
        return;
    }
    if (m_busy) {
        m_busy = false;
        QApplication::restoreOverrideCursor();
        statusBar()->clearMessage();
        if (cursor == host::MouseCursor::Default()) {
            if (host::ITool* tool = Commands().ActiveTool()) {
                m_canvas->setCursor(CursorFor(tool->Cursor()));
                return;
            }
        }
    }
    m_canvas->setCursor(CursorFor(cursor));
}

void MainWindow::UpdateTitle() {
    const std::string path = m_app->GetDocument()->FilePath();
    const QString name = path.empty() ? QString("Untitled") : QFileInfo(Q(path)).completeBaseName();
    setWindowTitle(QString("%1[*] - Kestrune").arg(name));
    setWindowModified(m_modified);
}

void MainWindow::SetModified(bool modified) {
    m_modified = modified;
    setWindowModified(modified);
}

// --- commands ---------------------------------------------------------------------------------------

void MainWindow::RunCommand(const std::string& progId) {
    std::shared_ptr<host::ICommand> command;
    try {
        command = Commands().Command(host::UID{progId});
    } catch (const std::exception& e) {
        ShowError(e);
        return;
    }
    const bool isTool = std::dynamic_pointer_cast<host::ITool>(command) != nullptr;
    const std::string message = command->Message();
    if (!isTool) {
        statusBar()->showMessage(Q(command->Caption() + (message.empty() ? "" : ": " + message) + " ..."));
        statusBar()->repaint();
    }
    ++m_executing;
    m_cancelled.clear();
    try {
        Commands().Execute(host::UID{progId});
    } catch (const std::exception& e) {
        --m_executing;
        ShowError(e);
        AfterEvent();
        return;
    }
    --m_executing;
    if (!isTool) {
        if (m_cancelled.isEmpty()) {
            statusBar()->showMessage(Q(command->Caption() + " done"), 4000);
        } else {
            statusBar()->showMessage(m_cancelled, 8000);
        }
    }
    if (command->Category() != "Desktop") SetModified(true);
    AfterEvent();
}

QAction* MainWindow::ActionFor(const std::string& progId) const {
    for (const Bound& b : m_bound) {
        if (b.Action && b.ProgID == progId) return b.Action;
    }
    return nullptr;
}

std::vector<QAction*> MainWindow::ActionsFor(const std::string& progId) const {
    std::vector<QAction*> actions;
    for (const Bound& b : m_bound) {
        if (b.Action && b.ProgID == progId) actions.push_back(b.Action);
    }
    return actions;
}

// --- file ---------------------------------------------------------------------------------------------

bool MainWindow::OpenProject(const QString& path) {
    std::vector<std::string> warnings;
    try {
        warnings = m_app->OpenDocument(path.toStdString());
    } catch (const std::exception& e) {
        ShowError(e);
        AfterEvent();
        return false;
    }
    m_openWarnings = warnings;
    m_layers->Reload();
    m_table->SetLayer(nullptr);
    m_tableDock->hide();
    SetModified(false);
    if (!warnings.empty()) {
        std::string text;
        for (const auto& w : warnings) text += (text.empty() ? "" : "\n") + w;
        host::MsgBox(text, host::MsgButtons::OK, host::MsgIcon::Exclamation);
    }
    AfterEvent();
    return true;
}

bool MainWindow::SaveProject(const QString& path) {
    try {
        // Changes made outside an edit session stay pending until the data is saved.
        auto map = m_app->GetDocument()->GetMap();
        std::vector<host::LayerPtr> layers;
        for (int i = 0; i < map->LayerCount(); ++i) AllLayers(map->Layer(i), layers);
        for (const auto& layer : layers) {
            auto fl = std::dynamic_pointer_cast<host::IFeatureLayer>(layer);
            host::Workspace* ws = fl && fl->FeatureClass() ? fl->FeatureClass()->GetWorkspace() : nullptr;
            if (ws && !ws->IsBeingEdited() && ws->IsDirty()) ws->Save();
        }
        m_app->SaveDocument(path.toStdString());
    } catch (const std::exception& e) {
        ShowError(e);
        return false;
    }
    SetModified(false);
    UpdateTitle();
    return true;
}

bool MainWindow::Save() {
    const QString path = ProjectPath();
    return path.isEmpty() ? SaveAs() : SaveProject(path);
}

bool MainWindow::SaveAs() {
    QString path = QFileDialog::getSaveFileName(this, "Save Project", ProjectPath(),
                                                "Kestrune projects (*.ktp);;All files (*)");
    if (path.isEmpty()) return false;
    if (QFileInfo(path).suffix().isEmpty()) path += ".ktp";
    return SaveProject(path);
}

void MainWindow::NewProject() {
    Guarded([this] { m_app->NewDocument(); });
    m_table->SetLayer(nullptr);
    m_tableDock->hide();
    m_layers->Reload();
    SetModified(false);
    AfterEvent();
}

QImage MainWindow::RenderImage(QSize size) {
    if (!size.isValid() || size.isEmpty()) size = m_canvas->size();
    ApplyStyles();
    auto map = m_app->GetDocument()->GetMap();
    host::Envelope extent = m_display->Transformation().VisibleBounds();
    if (extent.IsEmpty()) {
        extent = map->FullExtent();
        extent.Expand(1.04, 1.04, true);
    }
    QImage image = m_display->RenderMap(size.width(), size.height(), extent);
    host::DisplayTransformation t;
    t.SetDeviceFrame(size.width(), size.height());
    t.SetVisibleBounds(extent);
    QPainter painter(&image);
    m_canvas->PaintDecorationsOver(painter, image.rect(), t.Resolution());
    return image;
}

bool MainWindow::ExportPng(const QString& path, QSize size) {
    QImage image;
    try {
        image = RenderImage(size);
    } catch (const std::exception& e) {
        ShowError(e);
        return false;
    }
    if (!image.save(path, "PNG")) {
        host::MsgBox("The map could not be written to " + path.toStdString(), host::MsgButtons::OK,
                     host::MsgIcon::Critical);
        return false;
    }
    statusBar()->showMessage("Map written to " + path, 5000);
    return true;
}

namespace {
// Asks which layers of a source to add; empty when the user cancelled.
QStringList ChooseLayers(QWidget* parent, const QString& path, const std::vector<std::string>& names) {
    QDialog dialog(parent);
    dialog.setObjectName("LayerChooser");
    dialog.setWindowTitle("Add Data - " + QFileInfo(path).fileName());
    auto* list = new QListWidget(&dialog);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    for (const auto& n : names) list->addItem(Q(n));
    list->selectAll();
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel("Layers to add:", &dialog));
    layout->addWidget(list);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    QStringList chosen;
    if (dialog.exec() != QDialog::Accepted) return chosen;
    for (auto* item : list->selectedItems()) chosen << item->text();
    return chosen;
}
}  // namespace

std::vector<host::LayerPtr> MainWindow::AddDataFile(const QString& path, const QStringList& layerNames) {
    std::vector<host::LayerPtr> added;
    const std::string file = path.toStdString();
    std::vector<std::string> names;
    bool vector = false;
    try {
        names = host::gdal::ListLayers(file);
        vector = !names.empty();
    } catch (const std::exception&) {
        vector = false;
    }
    auto map = m_app->GetDocument()->GetMap();
    try {
        if (vector) {
            QStringList chosen = layerNames;
            if (chosen.isEmpty()) {
                if (names.size() == 1) {
                    chosen << Q(names.front());
                } else {
                    chosen = ChooseLayers(this, path, names);
                }
            }
            if (chosen.isEmpty()) return added;
            host::WorkspacePtr ws = host::gdal::OpenWorkspace(file, map->XYTolerance());
            for (const QString& name : chosen) {
                auto layer = std::make_shared<host::FeatureLayer>(ws->OpenFeatureClass(name.toStdString()));
                added.push_back(layer);
            }
        } else {
            host::RasterPtr raster = host::gdal::OpenRaster(file);
            added.push_back(std::make_shared<host::RasterLayer>(raster, QFileInfo(path).completeBaseName().toStdString()));
        }
    } catch (const std::exception& e) {
        ShowError(e);
        return {};
    }
    const bool wasEmpty = map->LayerCount() == 0;
    // Rasters below what is there, features on top.
    for (auto it = added.rbegin(); it != added.rend(); ++it) {
        if ((*it)->Kind() == host::LayerKind::Raster) {
            map->AddLayer(*it);
        } else {
            map->InsertLayer(*it, 0);
        }
    }
    if (wasEmpty) {
        host::Envelope full = map->FullExtent();
        full.Expand(1.04, 1.04, true);
        map->SetExtent(full);
    }
    map->Refresh();
    SetModified(true);
    if (!added.empty()) m_layers->SetCurrentLayer(added.front());
    AfterEvent();
    return added;
}

void MainWindow::RemoveLayer(const host::LayerPtr& layer) {
    auto map = m_app->GetDocument()->GetMap();
    if (!layer) return;
    Guarded([&] {
        if (map->DeleteLayer(layer)) {
            map->Refresh();
            SetModified(true);
        }
    });
    AfterEvent();
}

void MainWindow::MoveLayer(const host::LayerPtr& layer, int delta) {
    auto map = m_app->GetDocument()->GetMap();
    int index = -1;
    for (int i = 0; i < map->LayerCount(); ++i) {
        if (map->Layer(i) == layer) index = i;
    }
    const int target = index + delta;
    if (index < 0 || target < 0 || target >= map->LayerCount()) return;
    // The map moves a layer by taking it out and putting it back; the
    // extension must not take that for the user removing it.
    auto ext = Ext();
    const bool started = ext && ext->IsStarted(), setUp = ext && ext->IsSetUp(),
               topology = ext && ext->HasTopology(), analysed = ext && ext->IsAnalyzed();
    Guarded([&] {
        map->DeleteLayer(layer);
        map->InsertLayer(layer, target);
    });
    if (ext) {
        ext->SetIsStarted(started);
        ext->SetIsSetUp(setUp);
        ext->SetHasTopology(topology);
        ext->SetIsAnalyzed(analysed);
    }
    m_layers->SetCurrentLayer(layer);
    map->Refresh();
    SetModified(true);
    AfterEvent();
}

void MainWindow::SetLayerVisible(const host::LayerPtr& layer, bool visible) {
    if (!layer || layer->Visible() == visible) return;
    layer->SetVisible(visible);
    m_app->GetDocument()->GetMap()->Refresh();
    SetModified(true);
    AfterEvent();
}

void MainWindow::OpenAttributeTable(const host::LayerPtr& layer) {
    auto fl = std::dynamic_pointer_cast<host::IFeatureLayer>(layer);
    if (!fl) return;
    m_table->SetLayer(fl);
    m_tableDock->setWindowTitle(Q("Attributes of " + layer->Name()));
    m_tableDock->show();
    m_tableDock->raise();
}

void MainWindow::ShowIdentify(const std::vector<IdentifyItem>& items) {
    m_identified.clear();
    {
        const QSignalBlocker quiet(m_identify);
        m_identify->clear();
        for (const IdentifyItem& item : items) {
            auto* top = new QTreeWidgetItem(m_identify, {Q(item.Layer), Q(item.Title)});
            for (const auto& [field, value] : item.Attributes) new QTreeWidgetItem(top, {Q(field), Q(value)});
            top->setExpanded(items.size() == 1);
            m_identified.push_back(item.Shape);
        }
        if (items.empty()) new QTreeWidgetItem(m_identify, {"Nothing found here", ""});
        // The first one listed is the one highlighted, until the user chooses another.
        m_identify->setCurrentItem(m_identify->topLevelItem(0));
    }
    m_identify->resizeColumnToContents(0);
    m_identifyDock->show();
    m_identifyDock->raise();
    HighlightIdentified();
}

void MainWindow::HighlightIdentified() {
    QTreeWidgetItem* item = m_identify->currentItem();
    while (item && item->parent()) item = item->parent();
    const int row = item ? m_identify->indexOfTopLevelItem(item) : -1;
    if (row < 0 || static_cast<size_t>(row) >= m_identified.size() || host::IsEmpty(m_identified[static_cast<size_t>(row)])) {
        m_canvas->SetHighlight({});
        return;
    }
    m_canvas->SetHighlight({m_identified[static_cast<size_t>(row)]});
}

// --- editor ----------------------------------------------------------------------------------------

void MainWindow::WatchWorkspace(const host::LayerPtr& layer) {
    std::vector<host::LayerPtr> layers;
    AllLayers(layer, layers);
    for (const auto& l : layers) {
        auto fl = std::dynamic_pointer_cast<host::IFeatureLayer>(l);
        host::Workspace* ws = fl && fl->FeatureClass() ? fl->FeatureClass()->GetWorkspace() : nullptr;
        if (!ws) continue;
        std::shared_ptr<host::Workspace> shared = ws->weak_from_this().lock();
        if (!shared) continue;
        std::erase_if(m_watched, [](const std::weak_ptr<host::Workspace>& w) { return w.expired(); });
        std::erase_if(m_watching, [](const host::ScopedConnection& c) { return !c.connected(); });
        const bool known = std::any_of(m_watched.begin(), m_watched.end(),
                                       [&](const std::weak_ptr<host::Workspace>& w) { return w.lock() == shared; });
        if (known) continue;
        m_watched.push_back(shared);
        QPointer<MainWindow> self(this);
        m_watching.emplace_back(ws->EditStateChanged.connect([self] {
            if (self) self->SyncStates();
        }));
    }
}

host::Workspace* MainWindow::EditWorkspace() const {
    auto workspaceOf = [](const host::LayerPtr& layer) -> host::Workspace* {
        auto fl = std::dynamic_pointer_cast<host::IFeatureLayer>(layer);
        return fl && fl->FeatureClass() ? fl->FeatureClass()->GetWorkspace() : nullptr;
    };
    if (auto ext = Ext(); ext && ext->RoadLayer()) {
        if (host::Workspace* ws = workspaceOf(ext->RoadLayer())) return ws;
    }
    if (m_layers) {
        if (host::Workspace* ws = workspaceOf(m_layers->CurrentLayer())) return ws;
    }
    auto map = m_app->GetDocument()->GetMap();
    for (int i = 0; i < map->LayerCount(); ++i) {
        if (host::Workspace* ws = workspaceOf(map->Layer(i))) return ws;
    }
    return nullptr;
}

void MainWindow::StartEditing() {
    host::Workspace* ws = EditWorkspace();
    if (!ws || ws->IsBeingEdited()) return;
    Guarded([ws] { ws->StartEditing(true); });
    AfterEvent();
}

void MainWindow::SaveEdits() {
    host::Workspace* ws = EditWorkspace();
    if (!ws || !ws->IsBeingEdited()) return;
    Guarded([&] {
        ws->StopEditing(true);
        ws->StartEditing(true);
    });
    AfterEvent();
}

bool MainWindow::StopEditing() {
    host::Workspace* ws = EditWorkspace();
    if (!ws || !ws->IsBeingEdited()) return true;
    // A tool that edits ends its own session when it gives way.
    if (!Commands().DeactivateTool()) return false;
    if (!ws->IsBeingEdited()) {
        AfterEvent();
        return true;
    }
    bool done = true;
    const host::MsgResult answer =
        host::MsgBox("Do you want to save your edits?", host::MsgButtons::YesNoCancel, host::MsgIcon::Question);
    if (answer == host::MsgResult::Cancel) return false;
    try {
        ws->StopEditing(answer == host::MsgResult::Yes);
    } catch (const std::exception& e) {
        ShowError(e);
        done = false;
    }
    m_app->GetDocument()->GetMap()->Refresh();
    RecomputeTotalSediment();
    AfterEvent();
    return done;
}

void MainWindow::Undo() {
    host::Workspace* ws = EditWorkspace();
    if (!ws || !ws->IsBeingEdited() || !ws->CanUndo()) return;
    Guarded([ws] { ws->UndoEditOperation(); });
    m_app->GetDocument()->GetMap()->Refresh();
    RecomputeTotalSediment();
    SetModified(true);
    AfterEvent();
}

void MainWindow::Redo() {
    host::Workspace* ws = EditWorkspace();
    if (!ws || !ws->IsBeingEdited() || !ws->CanRedo()) return;
    Guarded([ws] { ws->RedoEditOperation(); });
    m_app->GetDocument()->GetMap()->Refresh();
    RecomputeTotalSediment();
    SetModified(true);
    AfterEvent();
}

void MainWindow::RecomputeTotalSediment() {
    auto ext = Ext();
    if (!ext || !ext->IsAnalyzed() || !ext->CulvLayer() || !ext->CulvLayer()->FeatureClass()) return;
    const auto& cls = ext->CulvLayer()->FeatureClass();
    const int sed = cls->FindField(kSedField);
    if (sed < 0) return;
    // The same sum as the culvert tools show.
    Guarded([&] { ext->ShowTotalSed(Util::SumField(cls, sed)); });
}

// --- closing ------------------------------------------------------------------------------------------

bool MainWindow::AskSaveEdits() {
    if (!Commands().DeactivateTool()) return false;
    for (auto& weak : m_watched) {
        auto ws = weak.lock();
        if (!ws || !ws->IsBeingEdited()) continue;
        if (!ws->CanUndo() && !ws->IsDirty()) {
            ws->StopEditing(false);
            continue;
        }
        const host::MsgResult answer =
            host::MsgBox("Do you want to save your edits?", host::MsgButtons::YesNoCancel, host::MsgIcon::Question);
        if (answer == host::MsgResult::Cancel) return false;
        try {
            ws->StopEditing(answer == host::MsgResult::Yes);
        } catch (const std::exception& e) {
            ShowError(e);
            return false;
        }
    }
    return true;
}

bool MainWindow::ConfirmClose() {
    if (!AskSaveEdits()) return false;
    if (!m_modified) return true;
    const std::string path = m_app->GetDocument()->FilePath();
    const std::string name = path.empty() ? "Untitled" : QFileInfo(Q(path)).completeBaseName().toStdString();
    const host::MsgResult answer = host::MsgBox("Save changes to " + name + "?", host::MsgButtons::YesNoCancel,
                                                host::MsgIcon::Question);
    if (answer == host::MsgResult::Cancel) return false;
    if (answer == host::MsgResult::Yes) return Save();
    return true;
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (!ConfirmClose()) {
        event->ignore();
        AfterEvent();
        return;
    }
    m_windows->CloseAll();
    event->accept();
}

}  // namespace app
