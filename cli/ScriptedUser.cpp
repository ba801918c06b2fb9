#include "cli/ScriptedUser.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <vector>

#include "host/data/QueryFilter.h"
#include "setup/frmChildDec.h"
#include "setup/frmGradeName.h"
#include "setup/frmSetData.h"
#include "ui/frmOptions.h"

namespace cli {

namespace {

template <class List>
int IndexOf(const List& list, const std::string& text) {
    const auto it = std::find(list.Items.begin(), list.Items.end(), text);
    return it == list.Items.end() ? -1 : static_cast<int>(it - list.Items.begin());
}

template <class List>
std::string Offered(const List& list) {
    if (list.Items.empty()) return "nothing";
    std::string out;
    for (const std::string& item : list.Items) out += (out.empty() ? "" : ", ") + ("\"" + item + "\"");
    return out;
}

std::string JoinIds(const std::vector<int32_t>& ids) {
    std::string out;
    for (int32_t id : ids) out += (out.empty() ? "" : ", ") + std::to_string(id);
    return out;
}

}  // namespace

ScriptedUser::ScriptedUser(UserAnswers answers)
    : m_answers(std::move(answers)), m_ui(std::make_shared<host::ScriptedWindowSystem>()) {
    m_ui->OnShowForm = [this](host::Form& form, bool modal) { ShowForm(form, modal); };
    m_ui->OnMessage = [this](const host::MessageRecord& rec) {
        if (OnMessage) OnMessage(rec.Text);
    };
    m_ui->OnReport = [this](const std::string& text) {
        if (OnReport) OnReport(text);
    };
    host::SetWindowSystem(m_ui);
}

ScriptedUser::~ScriptedUser() {
    m_ui->OnShowForm = nullptr;
    m_ui->OnMessage = nullptr;
    m_ui->OnReport = nullptr;
    host::SetWindowSystem(nullptr);
}

void ScriptedUser::Fail(ProblemKind kind, std::string why) {
    if (!m_problem.empty()) return;  // the first problem is the one to tell
    m_problem = std::move(why);
    m_problemKind = kind;
}

void ScriptedUser::Act(const std::string& text) const {
    if (OnAction) OnAction(text);
}

void ScriptedUser::ShowForm(host::Form& form, bool modal) {
    if (auto* wizard = dynamic_cast<frmSetData*>(&form)) {
        Operate(*wizard);
    } else if (auto* grade = dynamic_cast<frmGradeName*>(&form)) {
        Operate(*grade);
    } else if (auto* options = dynamic_cast<frmOptions*>(&form)) {
        Operate(*options);
    } else if (auto* junctions = dynamic_cast<frmChildDec*>(&form)) {
        m_pendingJunctions = junctions;  // answered once the command has returned
        return;
    } else {
        Fail(ProblemKind::Failure, "an unexpected dialog \"" + form.Caption + "\" was shown");
    }
    // A modal form that is still open was not finished: close it as the
    // window's close box would.
    if (modal && form.Visible()) form.Hide();
}

void ScriptedUser::Operate(frmSetData& form) {
    const std::array<std::pair<const char*, const std::string*>, frmSetData::kRoleCount> roles{{
        {"roads", &m_answers.Roads},
        {"streams", &m_answers.Streams},
        {"culverts", &m_answers.Culverts},
        {"DEM", &m_answers.Dem},
    }};
    for (int16_t role = 0; role < frmSetData::kRoleCount; ++role) {
        const auto& [what, name] = roles[static_cast<size_t>(role)];
        const int index = IndexOf(form.lsbAvailable, *name);
        if (index < 0) {
            Fail(ProblemKind::Failure, fmt::format("the layer wizard does not offer \"{}\" as the {} layer (it offers {})",
                                                   *name, what, Offered(form.lsbAvailable)));
            form.btnCancel_Click();
            return;
        }
        form.lsbAvailable.ListIndex = static_cast<int16_t>(index);
        form.btnAdd_Click();
        if (form.lsbUserDecisions.Items[static_cast<size_t>(role)] != *name) {
            Fail(ProblemKind::Failure, fmt::format("the layer wizard did not take \"{}\" as the {} layer", *name, what));
            form.btnCancel_Click();
            return;
        }
        Act(fmt::format("{} layer: \"{}\"", what, *name));
        form.btnNext_Click();  // "Finish" on the last page
    }
    if (!form.Accepted()) {
        Fail(ProblemKind::Failure, "the layer wizard did not accept the layers");
        form.btnCancel_Click();
    }
}

void ScriptedUser::Operate(frmGradeName& form) {
    const std::string& name = m_answers.GradeField;
    if (m_answers.CreateGradeField) {
        form.optCreate.Value = true;
        form.optCreate_Click();
        form.tboName.Text = name;
        Act(fmt::format("grade field: create \"{}\"", name));
    } else {
        form.optExists.Value = true;
        form.optExists_Click();
        const int index = IndexOf(form.cboFields, name);
        if (index < 0) {
            Fail(ProblemKind::Failure,
                 fmt::format("the road layer has no field \"{}\" to hold the grades (its fields: {})", name,
                             Offered(form.cboFields)));
            form.cmdCancel_Click();
            return;
        }
        form.cboFields.Select(static_cast<int16_t>(index));
        form.ckOverride.Value = !m_answers.KeepGrades;
        Act(fmt::format("grade field: use \"{}\"{}", name,
                        m_answers.KeepGrades ? ", keeping its values" : ", computing the grades"));
    }
    form.cmdOK_Click();
    if (form.Visible()) {
        Fail(ProblemKind::Failure, fmt::format("the grade field \"{}\" was not accepted", name));
        form.cmdCancel_Click();
    } else if (!form.Accepted()) {
        Fail(ProblemKind::Failure, fmt::format("the grade field \"{}\" could not be set up", name));
    }
}

void ScriptedUser::Operate(frmOptions& form) {
    if (m_answers.SedModel) {
        const int index = IndexOf(form.lsbSedModel, *m_answers.SedModel);
        if (index < 0) {
            Fail(ProblemKind::Usage, fmt::format("no sediment model \"{}\" is installed (installed: {})",
                                                 *m_answers.SedModel, Offered(form.lsbSedModel)));
            form.btnCancel_Click();
            return;
        }
        form.lsbSedModel.ListIndex = static_cast<int16_t>(index);
    }
    const std::array<std::tuple<const char*, const std::optional<std::string>*, core::ComboBox*>, 6> combos{{
        {"road age", &m_answers.Age, &form.cboAge},
        {"road grade", &m_answers.Grade, &form.cboGrade},
        {"road surface", &m_answers.Surface, &form.cboSurface},
        {"road width", &m_answers.Width, &form.cboWidth},
        {"road traffic", &m_answers.Traffic, &form.cboTraffic},
        {"slope cover", &m_answers.Cover, &form.cboCover},
    }};
    for (const auto& [what, value, combo] : combos) {
        if (!*value) continue;
        const int index = IndexOf(*combo, **value);
        if (index < 0) {
            Fail(ProblemKind::Usage,
                 fmt::format("the options offer no {} \"{}\" (choose one of {})", what, **value, Offered(*combo)));
            form.btnCancel_Click();
            return;
        }
        combo->Select(static_cast<int16_t>(index));
    }
    std::string chosen = form.lsbSedModel.Text();
    for (const auto& [what, value, combo] : combos) chosen += fmt::format(", {} {}", what, combo->Text);
    Act("options: " + chosen);
    form.btnSet_Click();
    if (form.Visible()) {
        Fail(ProblemKind::Failure, "the options could not be set");
        form.btnCancel_Click();
    }
}

int ScriptedUser::DecideJunctions(const host::FeatureLayerPtr& pRoadLayer) {
    frmChildDec* dialog = std::exchange(m_pendingJunctions, nullptr);
    if (!dialog) return 0;
    const auto cancel = [&](std::string why) {
        Fail(ProblemKind::Failure, std::move(why));
        dialog->btnCancel_Click();
        return -1;
    };
    const host::FeatureClassPtr roads = pRoadLayer ? pRoadLayer->FeatureClass() : nullptr;
    if (!roads) return cancel("the junction dialog opened without a road layer");
    const int ktvid = roads->FindField("KTVID");
    const int topt = roads->FindField("TOPT");
    const int zto = roads->FindField("ZTO");
    if (ktvid < 0 || topt < 0 || zto < 0) return cancel("the road layer lacks the network fields");

    int decided = 0;
    host::QueryFilter query;
    for (int32_t row = 0; row < dialog->lsbList1.ListCount(); ++row) {
        // Show the upstream segment: the dialog selects it on the map.
        dialog->lsbList1.ListIndex = row;
        dialog->lsbList1_Click();
        const host::FeaturePtr upstream = pRoadLayer->FeatureSelection()->Search(nullptr)->NextFeature();
        if (!upstream) return cancel("the junction dialog showed no segment for row " + std::to_string(row + 1));
        const int32_t upId = upstream->GetValue(ktvid).ToInt32();

        // Follow its ditch: the segments that start where it ends.
        struct Candidate {
            int32_t Id;
            double Zto;
        };
        std::vector<Candidate> candidates;
        query.WhereClause = "FROMPT = " + std::to_string(upstream->GetValue(topt).ToInt32());
        const host::FeatureCursorPtr cursor = pRoadLayer->Search(&query, false);
        while (const host::FeaturePtr f = cursor->NextFeature()) {
            const int32_t id = f->GetValue(ktvid).ToInt32();
            if (id == upId) continue;
            candidates.push_back({id, f->GetValue(zto).TryToDouble().value_or(0.0)});
        }
        std::vector<int32_t> ids;
        for (const Candidate& c : candidates) ids.push_back(c.Id);
        if (candidates.empty()) return cancel(fmt::format("segment {} has no segment below it to choose", upId));

        int32_t chosen = candidates.front().Id;
        switch (m_answers.Junctions) {
            case JunctionRule::First:
                break;
            case JunctionRule::Lowest: {
                const auto lowest = std::min_element(candidates.begin(), candidates.end(),
                                                     [](const Candidate& a, const Candidate& b) {
                                                         return a.Zto != b.Zto ? a.Zto < b.Zto : a.Id < b.Id;
                                                     });
                chosen = lowest->Id;
                break;
            }
            case JunctionRule::Table: {
                const auto it = m_answers.JunctionTable.find(upId);
                if (it == m_answers.JunctionTable.end())
                    return cancel(fmt::format("the junction table names no child for segment {} (candidates: {})",
                                              upId, JoinIds(ids)));
                if (std::find(ids.begin(), ids.end(), it->second) == ids.end())
                    return cancel(fmt::format("the junction table gives segment {} the child {}, which is not one "
                                              "of its candidates ({})",
                                              upId, it->second, JoinIds(ids)));
                chosen = it->second;
                break;
            }
        }

        // Select the chosen segment on the map and promote it.
        query.WhereClause = "KTVID = " + std::to_string(chosen);
        pRoadLayer->SelectFeatures(&query, host::SelectionResult::New, false);
        pRoadLayer->SelectionChanged();
        dialog->btnIn_Click();
        if (dialog->lsbList2.Items[static_cast<size_t>(row)] != std::to_string(chosen))
            return cancel(fmt::format("the junction dialog did not take segment {} below segment {}", chosen, upId));
        Act(fmt::format("junction: segment {} drains into {} (candidates {})", upId, chosen, JoinIds(ids)));
        ++decided;
    }
    if (!dialog->btnFinish.Enabled) return cancel("the junction dialog did not enable Finish");
    pRoadLayer->ClearSelection();
    pRoadLayer->SelectionChanged();
    dialog->btnFinish_Click();
    return decided;
}

}  // namespace cli
