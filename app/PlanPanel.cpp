#include "app/PlanPanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <chrono>
#include <cmath>
#include <future>

#include "app/MainWindow.h"
#include "app/MapCanvas.h"
#include "host/map/IScreenDisplay.h"
#include "core/clsExt.h"
#include "host/data/QueryFilter.h"
#include "host/framework/Application.h"
#include "host/map/FeatureLayer.h"
#include "plan/PlanApply.h"

namespace app {

namespace {

QString Num(double v, int decimals = 3) { return QString::number(v, 'f', decimals); }

// "30%" or "12.5t": the total to reach from the total now; nullopt when the
// text is neither.
std::optional<double> TargetTotal(const QString& text, double total) {
    QString t = text.trimmed();
    const bool percent = t.endsWith('%');
    const bool tonnes = t.endsWith('t', Qt::CaseInsensitive);
    if (!percent && !tonnes) return std::nullopt;
    t.chop(1);
    bool ok = false;
    const double v = t.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v) || v < 0.0 || (percent && v > 100.0)) return std::nullopt;
    return percent ? total * (1.0 - v / 100.0) : total - v;
}

}  // namespace

// --- the curve -----------------------------------------------------------------------------

PlanCurveView::PlanCurveView(QWidget* parent) : QWidget(parent) {
    setObjectName("PlanCurve");
    setMinimumHeight(120);
}

void PlanCurveView::SetCurve(std::vector<double> curve) {
    m_curve = std::move(curve);
    update();
}

void PlanCurveView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), palette().base());
    const QRect area = rect().adjusted(48, 8, -10, -22);
    p.setPen(palette().text().color());
    p.drawLine(area.bottomLeft(), area.bottomRight());
    p.drawLine(area.bottomLeft(), area.topLeft());
    p.drawText(QRect(area.left(), area.bottom() + 4, area.width(), 16), Qt::AlignCenter, "relief culverts (k)");
    if (m_curve.size() < 2) {
        p.drawText(area, Qt::AlignCenter, "Suggest draws the budget curve here");
        return;
    }
    const auto [lo, hi] = std::minmax_element(m_curve.begin(), m_curve.end());
    const double top = *hi, bottom = std::min(*lo, top) - 0.05 * std::max(top - *lo, 1e-9);
    const auto at = [&](size_t k) {
        const double x = area.left() + area.width() * static_cast<double>(k) / static_cast<double>(m_curve.size() - 1);
        const double y = area.bottom() - area.height() * (m_curve[k] - bottom) / std::max(top - bottom, 1e-12);
        return QPointF(x, y);
    };
    p.drawText(QRect(0, area.top() - 4, 46, 16), Qt::AlignRight, Num(top, 0));
    p.drawText(QRect(0, area.bottom() - 12, 46, 16), Qt::AlignRight, Num(m_curve.back(), 0));
    p.drawText(QRect(area.right() - 60, area.bottom() + 4, 60, 16), Qt::AlignRight,
               QString::number(m_curve.size() - 1));
    p.drawText(QRect(area.left(), area.top(), area.width() - 4, 16), Qt::AlignRight, "t/yr delivered");
    p.drawText(QRect(area.left() - 20, area.bottom() + 4, 40, 16), Qt::AlignCenter, "0");
    QPainterPath path(at(0));
    for (size_t k = 1; k < m_curve.size(); ++k) path.lineTo(at(k));
    p.setPen(QPen(QColor(30, 100, 200), 2.0));
    p.drawPath(path);
    p.setBrush(QColor(30, 100, 200));
    if (m_curve.size() <= 60) {
        for (size_t k = 0; k < m_curve.size(); ++k) p.drawEllipse(at(k), 2.5, 2.5);
    }
}

// --- the marker ----------------------------------------------------------------------------

PlanMarker::PlanMarker(MainWindow& window, QWidget* canvas) : QWidget(canvas), m_window(window) {
    setObjectName("PlanMarker");
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setGeometry(canvas->rect());
    canvas->installEventFilter(this);
    hide();
}

void PlanMarker::SetPlace(std::optional<host::Point> place) {
    m_place = place;
    setVisible(m_place.has_value());
    raise();
    update();
}

bool PlanMarker::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parent()) {
        if (event->type() == QEvent::Resize) setGeometry(static_cast<QWidget*>(watched)->rect());
        if (event->type() == QEvent::Paint) update();
    }
    return false;
}

void PlanMarker::paintEvent(QPaintEvent*) {
    if (!m_place) return;
    const host::ScreenDisplayPtr display = m_window.App().GetDocument()->GetMap()->ScreenDisplay();
    if (!display) return;
    const host::DevicePoint d = display->Transformation().FromMapPoint(*m_place);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c(d.X, d.Y);
    p.setPen(QPen(QColor(255, 255, 255, 220), 6.0));
    p.drawEllipse(c, 11.0, 11.0);
    p.setPen(QPen(QColor(220, 0, 140), 3.0));
    p.drawEllipse(c, 11.0, 11.0);
    p.drawLine(c + QPointF(-5, 0), c + QPointF(5, 0));
    p.drawLine(c + QPointF(0, -5), c + QPointF(0, 5));
}

// --- the panel -----------------------------------------------------------------------------

struct PlanPanel::Outcome {
    std::shared_ptr<plan::PlanProblem> Problem;
    plan::PlanResult Result;
    std::vector<plan::Suggestion> Ranked;
    std::vector<plan::PlanRow> Rows;
    bool Cancelled = false;
    std::string Error;
    double Seconds = 0.0;
};

PlanPanel::PlanPanel(MainWindow& window, QWidget* parent) : QWidget(parent), m_window(window) {
    setObjectName("PlanPanel");
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    m_mode = new QComboBox(this);
    m_mode->addItems({"Budget", "Target"});
    m_budget = new QSpinBox(this);
    m_budget->setRange(1, 10000);
    m_budget->setValue(10);
    m_budget->setSuffix(" culverts");
    m_target = new QLineEdit(this);
    m_target->setPlaceholderText("30% or 12.5t");
    m_target->setText("30%");
    m_spacing = new QDoubleSpinBox(this);
    m_spacing->setRange(1.0, 1000.0);
    m_spacing->setValue(10.0);
    m_spacing->setSuffix(" m");
    m_minGap = new QDoubleSpinBox(this);
    m_minGap->setRange(0.0, 1000.0);
    m_minGap->setValue(20.0);
    m_minGap->setSuffix(" m");
    m_greedy = new QCheckBox("Greedy (fast, may miss the optimum)", this);
    form->addRow("Plan for", m_mode);
    form->addRow("Budget", m_budget);
    form->addRow("Target cut", m_target);
    form->addRow("Candidate spacing", m_spacing);
    form->addRow("Minimum gap", m_minGap);
    form->addRow(m_greedy);
    layout->addLayout(form);
    auto* buttons = new QHBoxLayout;
    m_suggest = new QPushButton("Suggest", this);
    m_cancel = new QPushButton("Cancel", this);
    m_cancel->setEnabled(false);
    buttons->addWidget(m_suggest);
    buttons->addWidget(m_cancel);
    layout->addLayout(buttons);
    m_progress = new QProgressBar(this);
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    layout->addWidget(m_progress);
    m_list = new QTreeWidget(this);
    m_list->setObjectName("PlanSuggestions");
    m_list->setRootIsDecorated(false);
    m_list->setHeaderLabels({"Rank", "Total after (t/yr)", "Captured (t/yr)", "DELPOT", "Segment", "X", "Y"});
    m_list->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    layout->addWidget(m_list, 1);
    m_checked = new QLabel(this);
    layout->addWidget(m_checked);
    m_apply = new QPushButton("Apply checked", this);
    m_apply->setEnabled(false);
    layout->addWidget(m_apply);
    m_curveView = new PlanCurveView(this);
    layout->addWidget(m_curveView);
    m_status = new QLabel(this);
    m_status->setWordWrap(true);
    layout->addWidget(m_status);

    const auto syncMode = [this] {
        const bool budget = m_mode->currentIndex() == 0;
        m_budget->setEnabled(budget);
        m_target->setEnabled(!budget);
    };
    syncMode();
    connect(m_mode, &QComboBox::currentIndexChanged, this, syncMode);
    connect(m_suggest, &QPushButton::clicked, this, &PlanPanel::Suggest);
    connect(m_cancel, &QPushButton::clicked, this, &PlanPanel::Cancel);
    connect(m_apply, &QPushButton::clicked, this, &PlanPanel::Apply);
    connect(m_list, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem* item, int) { ShowRow(m_list->indexOfTopLevelItem(item)); });
    connect(m_list, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem*, int) { UpdateCheckedLabel(); });
}

PlanPanel::~PlanPanel() {
    if (m_stop) *m_stop = true;
    Join();
}

void PlanPanel::Join() {
    if (m_worker.joinable()) m_worker.join();
}

void PlanPanel::SetRunning(bool running) {
    m_suggest->setEnabled(!running);
    m_cancel->setEnabled(running);
    m_apply->setEnabled(!running && !m_rows.empty());
    if (running) m_progress->setValue(0);
}

void PlanPanel::Suggest() {
    if (IsRunning()) return;
    const std::shared_ptr<clsExt> ext = m_window.Ext();
    if (!ext || !ext->IsAnalyzed() || !ext->RoadLayer() || !ext->CulvLayer()) {
        m_status->setText("Analyse the network first (Analyze Sed): the plan works on the analysed ditch network.");
        return;
    }
    plan::NetworkSnapshot snapshot;
    std::shared_ptr<ISedimentModel> model;
    try {
        snapshot = plan::TakeSnapshot(ext->RoadLayer()->FeatureClass(), ext->CulvLayer()->FeatureClass(),
                                      ext->GradeName());
        model = plan::PlacementModel(&m_window.App(), *ext);
    } catch (const std::exception& e) {
        m_status->setText(QString("Cannot plan: %1").arg(e.what()));
        return;
    }
    const bool byTarget = m_mode->currentIndex() == 1;
    const std::optional<double> target = TargetTotal(m_target->text(), snapshot.TotalSed);
    if (byTarget && !target) {
        m_status->setText("The target is a cut such as 30% or 12.5t (tonnes per year).");
        return;
    }
    m_roadCount = ext->RoadLayer()->FeatureClass()->FeatureCount();
    m_culvCount = ext->CulvLayer()->FeatureClass()->FeatureCount();
    m_totalAtSnapshot = snapshot.TotalSed;
    m_rows.clear();
    m_candidates.clear();
    m_problem.reset();
    m_list->clear();
    if (m_marker) m_marker->SetPlace(std::nullopt);
    m_curveView->SetCurve({});
    m_status->setText("Planning...");
    SetRunning(true);

    const plan::PlanSettings settings{m_spacing->value(), m_minGap->value()};
    const int budget = m_budget->value();
    const bool greedy = m_greedy->isChecked();
    m_stop = std::make_shared<std::atomic<bool>>(false);
    const std::shared_ptr<std::atomic<bool>> stop = m_stop;
    const std::function<void()> hook = OnWorkerProgress;

    // The model is asked on this thread; the worker waits for the answers
    // and gives up when the plan is cancelled.
    const plan::DeliveryFn delivery = [this, stop, model](const std::vector<host::Point>& points) {
        auto promise = std::make_shared<std::promise<std::vector<double>>>();
        std::future<std::vector<double>> answer = promise->get_future();
        QMetaObject::invokeMethod(
            this,
            [promise, model, points] {
                try {
                    std::vector<double> d;
                    d.reserve(points.size());
                    for (const host::Point& p : points) d.push_back(model->GetDeliveryPotential(p));
                    promise->set_value(std::move(d));
                } catch (...) {
                    promise->set_exception(std::current_exception());
                }
            },
            Qt::QueuedConnection);
        while (answer.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
            if (*stop) throw plan::Cancelled();
        }
        return answer.get();
    };
    const plan::ProgressFn progress = [this, stop, hook](const std::string& step, double fraction) {
        if (hook) hook();
        const int percent = static_cast<int>(fraction * 100.0);
        const QString text = QString::fromStdString(step);
        QMetaObject::invokeMethod(
            this,
            [this, percent, text] {
                m_progress->setValue(percent);
                m_progress->setFormat(text + " %p%");
            },
            Qt::QueuedConnection);
        return !*stop;
    };

    m_worker = std::thread([this, snapshot = std::move(snapshot), settings, budget, greedy, byTarget, target, delivery,
                            progress] {
        auto out = std::make_shared<Outcome>();
        const auto start = std::chrono::steady_clock::now();
        try {
            out->Problem = std::make_shared<plan::PlanProblem>(plan::BuildProblem(snapshot, settings, delivery, progress));
            if (byTarget) {
                if (plan::FewestFor(*out->Problem, *target, out->Result, greedy, progress) < 0)
                    throw std::runtime_error("no number of relief culverts at the candidate places reaches the target");
            } else {
                out->Result = greedy ? plan::GreedyPlan(*out->Problem, budget, progress)
                                     : plan::Optimize(*out->Problem, budget, progress);
            }
            plan::Report(progress, "Ranking", 0.95);
            out->Ranked = plan::RankSuggestions(*out->Problem, out->Result.Chosen);
            out->Rows = plan::RowsOf(snapshot, *out->Problem, out->Ranked);
        } catch (const plan::Cancelled&) {
            out->Cancelled = true;
        } catch (const std::exception& e) {
            out->Error = e.what();
        }
        out->Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        QMetaObject::invokeMethod(this, [this, out] { Deliver(out); }, Qt::QueuedConnection);
    });
}

void PlanPanel::Cancel() {
    if (!IsRunning() || !m_stop) return;
    *m_stop = true;
    m_status->setText("Cancelling...");
}

void PlanPanel::Deliver(std::shared_ptr<Outcome> out) {
    Join();
    SetRunning(false);
    if (out->Cancelled) {
        m_status->setText("The plan was cancelled.");
        m_progress->setValue(0);
        emit Finished();
        return;
    }
    if (!out->Error.empty()) {
        m_status->setText(QString("The plan failed: %1").arg(QString::fromStdString(out->Error)));
        emit Finished();
        return;
    }
    m_problem = out->Problem;
    m_rows = out->Rows;
    m_list->blockSignals(true);
    for (size_t i = 0; i < m_rows.size(); ++i) {
        const plan::PlanRow& r = m_rows[i];
        auto* item = new QTreeWidgetItem(m_list, {QString::number(r.Rank), Num(r.TotalAfter), Num(r.Captured),
                                                  Num(r.DelPot), QString::number(r.Ktvid), Num(r.At.X, 1),
                                                  Num(r.At.Y, 1)});
        item->setCheckState(0, Qt::Checked);
        m_candidates.push_back(out->Ranked[i].Candidate);
    }
    m_list->blockSignals(false);
    m_curveView->SetCurve(out->Result.Curve);
    m_progress->setValue(100);
    m_progress->setFormat("%p%");
    const double before = out->Result.Curve.empty() ? m_totalAtSnapshot : out->Result.Curve.front();
    const double after = m_rows.empty() ? before : m_rows.back().TotalAfter;
    m_status->setText(QString("%1 suggestions (%2) from %3 candidate places in %4 s: %5 -> %6 t/yr (%7 %)")
                          .arg(m_rows.size())
                          .arg(out->Result.Greedy ? "greedy" : "optimum")
                          .arg(m_problem->Candidates.size())
                          .arg(out->Seconds, 0, 'f', 2)
                          .arg(Num(before), Num(after))
                          .arg(before != 0 ? 100.0 * (after - before) / before : 0.0, 0, 'f', 1));
    SetRunning(false);
    UpdateCheckedLabel();
    emit Finished();
}

double PlanPanel::CheckedPrediction() const {
    if (!m_problem) return m_totalAtSnapshot;
    std::vector<int> chosen;
    for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
        if (m_list->topLevelItem(i)->checkState(0) == Qt::Checked) chosen.push_back(m_candidates[static_cast<size_t>(i)]);
    }
    plan::Evaluator eval(*m_problem);
    return eval.Evaluate(chosen).Total;
}

void PlanPanel::UpdateCheckedLabel() {
    if (m_rows.empty()) {
        m_checked->clear();
        m_apply->setEnabled(false);
        return;
    }
    int n = 0;
    for (int i = 0; i < m_list->topLevelItemCount(); ++i) n += m_list->topLevelItem(i)->checkState(0) == Qt::Checked;
    m_checked->setText(QString("%1 checked: the total would be %2 t/yr").arg(n).arg(Num(CheckedPrediction())));
    m_apply->setEnabled(n > 0 && !IsRunning());
}

void PlanPanel::ShowRow(int row) {
    if (row < 0 || static_cast<size_t>(row) >= m_rows.size()) return;
    const plan::PlanRow& r = m_rows[static_cast<size_t>(row)];
    const std::shared_ptr<clsExt> ext = m_window.Ext();
    const std::shared_ptr<host::Map>& map = m_window.App().GetDocument()->GetMap();
    if (!m_marker && m_window.Canvas()) m_marker = new PlanMarker(m_window, m_window.Canvas());
    const double half = 150.0;
    map->SetExtent(host::Envelope(r.At.X - half, r.At.Y - half, r.At.X + half, r.At.Y + half));
    if (ext && ext->RoadLayer()) {
        host::QueryFilter query;
        query.WhereClause = "KTVID = " + std::to_string(r.Ktvid);
        ext->RoadLayer()->SelectFeatures(&query, host::SelectionResult::New, true);
        ext->RoadLayer()->SelectionChanged();
    }
    map->Refresh();
    m_window.AfterEvent();
    if (m_marker) m_marker->SetPlace(r.At);
    m_status->setText(QString("Suggestion %1: %2 t/yr taken at DELPOT %3, on segment %4, %5 along it")
                          .arg(r.Rank)
                          .arg(Num(r.Captured), Num(r.DelPot))
                          .arg(r.Ktvid)
                          .arg(Num(r.Position, 1)));
}

void PlanPanel::Apply() {
    if (IsRunning() || m_rows.empty()) return;
    const std::shared_ptr<clsExt> ext = m_window.Ext();
    if (!ext || !ext->IsAnalyzed() || !ext->RoadLayer() || !ext->CulvLayer()) return;
    if (ext->RoadLayer()->FeatureClass()->FeatureCount() != m_roadCount ||
        ext->CulvLayer()->FeatureClass()->FeatureCount() != m_culvCount) {
        m_status->setText("The network has changed since the suggestions were made: suggest again.");
        return;
    }
    std::vector<host::Point> points;
    for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
        if (m_list->topLevelItem(i)->checkState(0) == Qt::Checked) points.push_back(m_rows[static_cast<size_t>(i)].At);
    }
    if (points.empty()) return;
    const double predicted = CheckedPrediction();
    QString text;
    try {
        const std::shared_ptr<ISedimentModel> model = plan::PlacementModel(&m_window.App(), *ext);
        const plan::Applied applied = plan::ApplyPlacements(ext->RoadLayer(), ext->CulvLayer(), *model, points);
        ext->ShowTotalSed(applied.Total);
        text = QString("Placed %1 relief culverts: total %2 t/yr (planned %3). Undo takes them back one by one.")
                   .arg(applied.Culverts.size())
                   .arg(Num(applied.Total), Num(predicted));
    } catch (const std::exception& e) {
        text = QString("Placing stopped: %1").arg(e.what());
    }
    m_rows.clear();
    m_candidates.clear();
    m_problem.reset();
    m_list->clear();
    if (m_marker) m_marker->SetPlace(std::nullopt);
    UpdateCheckedLabel();
    m_window.App().GetDocument()->GetMap()->Refresh();
    m_status->setText(text);
    emit Applied();
}

}  // namespace app
