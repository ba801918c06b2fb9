#pragma once
// The contract with the sediment model, a separate extension of the host that
// is found by its name and used only through this interface.

#include <cstdint>
#include <memory>
#include <string>

#include "host/data/FeatureClass.h"
#include "host/map/RasterLayer.h"

class ISedimentModel {
public:
    virtual ~ISedimentModel() = default;

    // Delivery potential of a culvert at the point, written to its DELPOT.
    [[nodiscard]] virtual double GetDeliveryPotential(const host::Point& pPoint) = 0;
    // Sediment production of a road segment, written to its SEDPROD.
    [[nodiscard]] virtual double GetSedimentProduction(const host::Feature& pFeature) = 0;
    // Prepares the model for a run; false ends the run.
    [[nodiscard]] virtual bool AnalyzeRasters(const host::FeatureClassPtr& pRoadClass,
                                              const host::RasterPtr& pDem) = 0;
    [[nodiscard]] virtual host::RasterLayerPtr GetDistToStreamsLayer() = 0;
    virtual void SetDistToStreamsLayer(const host::RasterLayerPtr& pLayer) = 0;
    [[nodiscard]] virtual int16_t GetMaxDeliveryDistance() = 0;
    virtual void SetMaxDeliveryDistance(int16_t iDistance) = 0;
    virtual void SetRoadAge(int16_t iAge) = 0;
    virtual void SetSlopeCover(int16_t iCover) = 0;
    virtual void SetRoadWidth(int16_t iWidth) = 0;
    virtual void SetRoadGrade(int16_t iGrade) = 0;
    virtual void SetRoadSurface(const std::string& sSurface) = 0;
    virtual void SetRoadTraffic(const std::string& sTraffic) = 0;
    virtual void ReleaseModel() = 0;
};

inline constexpr const char* kSedimentModelIID = "{751DA1D2-4DEB-4111-A5D0-6F8605E19358}";
