#pragma once
// A sediment model for the tests of its callers: an extension (found by name)
// that returns fixed, settable values and records every call in order.
//
//     test_support::RegisterFixedSedimentModel(registry);      // before Startup
//     app.Startup();
//     auto model = test_support::FindFixedSedimentModel(app);  // by its name
//     model->SedimentProduction = 2.5;
//     ... run the command ...
//     EXPECT_EQ(model->Calls, (std::vector<std::string>{"AnalyzeRasters(Roads, 10x10)", ...}));
//
// Call records, one string per call:
//   "GetDeliveryPotential(x y)"      the point, numbers in shortest form
//   "GetSedimentProduction(oid)"     the feature's object id
//   "AnalyzeRasters(class, CxR)"     the road class's name and the DEM's size
//   "GetDistToStreamsLayer()", "SetDistToStreamsLayer(name)" (the layer's
//   name, "" for none), "GetMaxDeliveryDistance()", "SetMaxDeliveryDistance(n)",
//   "SetRoadAge(n)", "SetSlopeCover(n)", "SetRoadWidth(n)", "SetRoadGrade(n)",
//   "SetRoadSurface(s)", "SetRoadTraffic(s)", "ReleaseModel()".
// Start-up, shut-down and state changes of the extension are not recorded in
// Calls (see Started and the State member).

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "analysis/ISedimentModel.h"
#include "host/framework/Application.h"
#include "host/framework/ClassRegistry.h"
#include "host/framework/IExtension.h"

namespace test_support {

inline constexpr const char* kFixedModelProgID = "KestruneTest.FixedSedimentModel";
inline constexpr const char* kFixedModelCLSID = "{7E57A0DE-0000-4000-8000-00000000A001}";

class FixedSedimentModel : public host::IExtension, public host::IExtensionConfig, public ISedimentModel {
public:
    explicit FixedSedimentModel(std::string name = "KTV Sediment Modeler");

    // --- what the model answers -------------------------------------------
    double DeliveryPotential = 0.5;
    double SedimentProduction = 1.0;
    // When set, they answer instead of the fixed values.
    std::function<double(const host::Point&)> DeliveryPotentialOf;
    std::function<double(const host::Feature&)> SedimentProductionOf;
    bool AnalyzeResult = true;
    host::RasterLayerPtr DistToStreams;  // returned and replaced by the layer calls
    int16_t MaxDeliveryDistance = 0;     // returned and replaced by the distance calls
    // Operation names (e.g. "GetSedimentProduction") that raise a host error
    // (host::err::Fail, source "FixedSedimentModel") instead of answering.
    // The call is recorded first.
    std::set<std::string> FailOn;

    // --- what the model was given -----------------------------------------
    std::vector<std::string> Calls;
    int16_t RoadAge = -1, SlopeCover = -1, RoadWidth = -1, RoadGrade = -1;
    std::string RoadSurface, RoadTraffic;
    bool Started = false;
    host::IApplication* App = nullptr;
    host::ExtensionState StateValue = host::ExtensionState::Disabled;

    // How many calls of the operation were recorded.
    [[nodiscard]] int CountOf(const std::string& operation) const;
    void SetName(std::string name) { m_name = std::move(name); }

    // --- host::IExtension --------------------------------------------------
    [[nodiscard]] std::string Name() const override { return m_name; }
    void Startup(host::IApplication* initData) override;
    void Shutdown() override;

    // --- host::IExtensionConfig -------------------------------------------
    [[nodiscard]] std::string ProductName() const override { return m_name; }
    [[nodiscard]] std::string Description() const override { return "Sediment model with fixed answers"; }
    [[nodiscard]] host::ExtensionState State() const override { return StateValue; }
    void SetState(host::ExtensionState state) override { StateValue = state; }

    // --- ISedimentModel ----------------------------------------------------
    [[nodiscard]] double GetDeliveryPotential(const host::Point& pPoint) override;
    [[nodiscard]] double GetSedimentProduction(const host::Feature& pFeature) override;
    [[nodiscard]] bool AnalyzeRasters(const host::FeatureClassPtr& pRoadClass, const host::RasterPtr& pDem) override;
    [[nodiscard]] host::RasterLayerPtr GetDistToStreamsLayer() override;
    void SetDistToStreamsLayer(const host::RasterLayerPtr& pLayer) override;
    [[nodiscard]] int16_t GetMaxDeliveryDistance() override;
    void SetMaxDeliveryDistance(int16_t iDistance) override;
    void SetRoadAge(int16_t iAge) override;
    void SetSlopeCover(int16_t iCover) override;
    void SetRoadWidth(int16_t iWidth) override;
    void SetRoadGrade(int16_t iGrade) override;
    void SetRoadSurface(const std::string& sSurface) override;
    void SetRoadTraffic(const std::string& sTraffic) override;
    void ReleaseModel() override;

private:
    void Record(const std::string& operation, const std::string& args);

    std::string m_name;
};

// Registers the model as an extension under the name (several names need
// several ProgIDs and CLSIDs). Does nothing when the ProgID is registered.
void RegisterFixedSedimentModel(host::ClassRegistry& registry, const std::string& name = "KTV Sediment Modeler",
                                const std::string& progId = kFixedModelProgID,
                                const std::string& clsid = kFixedModelCLSID);

// The application's loaded model of that name; null when none.
[[nodiscard]] std::shared_ptr<FixedSedimentModel> FindFixedSedimentModel(
    const host::IApplication& app, const std::string& name = "KTV Sediment Modeler");

}  // namespace test_support
