#include "tests/support/FixedSedimentModel.h"

#include <algorithm>

#include <fmt/format.h>

#include "host/Errors.h"

namespace test_support {

FixedSedimentModel::FixedSedimentModel(std::string name) : m_name(std::move(name)) {}

int FixedSedimentModel::CountOf(const std::string& operation) const {
    const std::string prefix = operation + "(";
    return static_cast<int>(std::count_if(Calls.begin(), Calls.end(),
                                          [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
}

void FixedSedimentModel::Record(const std::string& operation, const std::string& args) {
    Calls.push_back(operation + "(" + args + ")");
    if (FailOn.count(operation) != 0) {
        host::Raise(host::err::Fail, "FixedSedimentModel", operation + " failed");
    }
}

void FixedSedimentModel::Startup(host::IApplication* initData) {
    App = initData;
    Started = true;
}

void FixedSedimentModel::Shutdown() {
    App = nullptr;
    Started = false;
}

double FixedSedimentModel::GetDeliveryPotential(const host::Point& pPoint) {
    Record("GetDeliveryPotential", fmt::format("{} {}", pPoint.X, pPoint.Y));
    return DeliveryPotentialOf ? DeliveryPotentialOf(pPoint) : DeliveryPotential;
}

double FixedSedimentModel::GetSedimentProduction(const host::Feature& pFeature) {
    Record("GetSedimentProduction", std::to_string(pFeature.GetOID()));
    return SedimentProductionOf ? SedimentProductionOf(pFeature) : SedimentProduction;
}

bool FixedSedimentModel::AnalyzeRasters(const host::FeatureClassPtr& pRoadClass, const host::RasterPtr& pDem) {
    Record("AnalyzeRasters", fmt::format("{}, {}", pRoadClass ? pRoadClass->Name() : std::string(),
                                         pDem ? fmt::format("{}x{}", pDem->Cols(), pDem->Rows()) : std::string()));
    return AnalyzeResult;
}

host::RasterLayerPtr FixedSedimentModel::GetDistToStreamsLayer() {
    Record("GetDistToStreamsLayer", "");
    return DistToStreams;
}

void FixedSedimentModel::SetDistToStreamsLayer(const host::RasterLayerPtr& pLayer) {
    Record("SetDistToStreamsLayer", pLayer ? pLayer->Name() : std::string());
    DistToStreams = pLayer;
}

int16_t FixedSedimentModel::GetMaxDeliveryDistance() {
    Record("GetMaxDeliveryDistance", "");
    return MaxDeliveryDistance;
}

void FixedSedimentModel::SetMaxDeliveryDistance(int16_t iDistance) {
    Record("SetMaxDeliveryDistance", std::to_string(iDistance));
    MaxDeliveryDistance = iDistance;
}

void FixedSedimentModel::SetRoadAge(int16_t iAge) {
    Record("SetRoadAge", std::to_string(iAge));
    RoadAge = iAge;
}

void FixedSedimentModel::SetSlopeCover(int16_t iCover) {
    Record("SetSlopeCover", std::to_string(iCover));
    SlopeCover = iCover;
}

void FixedSedimentModel::SetRoadWidth(int16_t iWidth) {
    Record("SetRoadWidth", std::to_string(iWidth));
    RoadWidth = iWidth;
}

void FixedSedimentModel::SetRoadGrade(int16_t iGrade) {
    Record("SetRoadGrade", std::to_string(iGrade));
    RoadGrade = iGrade;
}

void FixedSedimentModel::SetRoadSurface(const std::string& sSurface) {
    Record("SetRoadSurface", sSurface);
    RoadSurface = sSurface;
}

void FixedSedimentModel::SetRoadTraffic(const std::string& sTraffic) {
    Record("SetRoadTraffic", sTraffic);
    RoadTraffic = sTraffic;
}

void FixedSedimentModel::ReleaseModel() { Record("ReleaseModel", ""); }

void RegisterFixedSedimentModel(host::ClassRegistry& registry, const std::string& name, const std::string& progId,
                                const std::string& clsid) {
    if (registry.Find(host::UID{progId})) return;
    registry.Register({progId, clsid, host::ClassCategory::Extension,
                       [name] { return std::make_shared<FixedSedimentModel>(name); }});
}

std::shared_ptr<FixedSedimentModel> FindFixedSedimentModel(const host::IApplication& app, const std::string& name) {
    return std::dynamic_pointer_cast<FixedSedimentModel>(app.FindExtensionByName(name));
}

}  // namespace test_support
