#pragma once
// The Plan dock: where should the next relief culverts go, and what does each
// one buy. The user sets a budget (or a target reduction, "30%" or "12.5t"),
// the candidate spacing and the minimum gap; Suggest takes a snapshot of the
// analysed network and plans on a worker thread (the delivery potentials are
// asked of the sediment model on this thread), with a progress bar and
// Cancel. The ranked suggestions are listed with a check box each; a click
// zooms to the place and selects its road segment; Apply places the checked
// ones with the add culvert tool's own placement, each one edit operation
// (undo takes them back one by one). The budget curve is drawn below.

#include <QPointer>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "plan/PlanNetwork.h"
#include "plan/PlanOutputs.h"
#include "plan/ReliefOptimizer.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTreeWidget;
class QTreeWidgetItem;

namespace app {

class MainWindow;

// The curve of the least total delivered against the number of culverts.
class PlanCurveView final : public QWidget {
    Q_OBJECT
public:
    explicit PlanCurveView(QWidget* parent = nullptr);
    void SetCurve(std::vector<double> curve);
    [[nodiscard]] const std::vector<double>& Curve() const { return m_curve; }
    [[nodiscard]] QSize sizeHint() const override { return {260, 140}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<double> m_curve;
};

// A ring over the map canvas at the suggestion shown last; it follows pans
// and zooms and lets every mouse event through to the canvas.
class PlanMarker final : public QWidget {
    Q_OBJECT
public:
    PlanMarker(MainWindow& window, QWidget* canvas);
    void SetPlace(std::optional<host::Point> place);
    [[nodiscard]] const std::optional<host::Point>& Place() const { return m_place; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    MainWindow& m_window;
    std::optional<host::Point> m_place;
};

class PlanPanel final : public QWidget {
    Q_OBJECT

public:
    explicit PlanPanel(MainWindow& window, QWidget* parent = nullptr);
    ~PlanPanel() override;

    // --- the controls (for the tests as for the user) -------------------------------
    [[nodiscard]] QComboBox* Mode() const { return m_mode; }  // "Budget", "Target"
    [[nodiscard]] QSpinBox* Budget() const { return m_budget; }
    [[nodiscard]] QLineEdit* Target() const { return m_target; }
    [[nodiscard]] QDoubleSpinBox* Spacing() const { return m_spacing; }
    [[nodiscard]] QDoubleSpinBox* MinGap() const { return m_minGap; }
    [[nodiscard]] QCheckBox* Greedy() const { return m_greedy; }
    [[nodiscard]] QPushButton* SuggestButton() const { return m_suggest; }
    [[nodiscard]] QPushButton* CancelButton() const { return m_cancel; }
    [[nodiscard]] QPushButton* ApplyButton() const { return m_apply; }
    [[nodiscard]] QProgressBar* Progress() const { return m_progress; }
    [[nodiscard]] QTreeWidget* List() const { return m_list; }
    [[nodiscard]] PlanCurveView* CurveView() const { return m_curveView; }
    [[nodiscard]] QLabel* Status() const { return m_status; }
    [[nodiscard]] PlanMarker* Marker() const { return m_marker; }

    [[nodiscard]] bool IsRunning() const { return m_worker.joinable(); }
    // The suggestions on the list (empty before a plan and after Apply).
    [[nodiscard]] const std::vector<plan::PlanRow>& Rows() const { return m_rows; }
    // The total the checked suggestions are planned to leave.
    [[nodiscard]] double CheckedPrediction() const;

    // Called on the worker thread at every progress report (a test holds
    // the worker there to cancel it).
    std::function<void()> OnWorkerProgress;

    void Suggest();
    void Cancel();
    void Apply();
    // Zooms to the suggestion's place and selects its road segment.
    void ShowRow(int row);

signals:
    void Finished();  // a plan arrived, was cancelled or failed
    void Applied();   // suggestions were placed

private:
    struct Outcome;
    void Deliver(std::shared_ptr<Outcome> outcome);
    void SetRunning(bool running);
    void UpdateCheckedLabel();
    void Join();

    MainWindow& m_window;
    QComboBox* m_mode = nullptr;
    QSpinBox* m_budget = nullptr;
    QLineEdit* m_target = nullptr;
    QDoubleSpinBox* m_spacing = nullptr;
    QDoubleSpinBox* m_minGap = nullptr;
    QCheckBox* m_greedy = nullptr;
    QPushButton* m_suggest = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_apply = nullptr;
    QProgressBar* m_progress = nullptr;
    QTreeWidget* m_list = nullptr;
    PlanCurveView* m_curveView = nullptr;
    QLabel* m_status = nullptr;
    QLabel* m_checked = nullptr;
    QPointer<PlanMarker> m_marker;

    std::thread m_worker;
    std::shared_ptr<std::atomic<bool>> m_stop;
    std::shared_ptr<plan::PlanProblem> m_problem;
    std::vector<plan::PlanRow> m_rows;
    std::vector<int> m_candidates;  // per row
    // What the network looked like when the snapshot was taken.
    int m_roadCount = -1, m_culvCount = -1;
    double m_totalAtSnapshot = 0.0;
};

}  // namespace app
