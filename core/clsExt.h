#pragma once
// The extension object: the one shared state of Kestrune in an application.
// It holds the layers the user chose, the progress flags that enable the
// commands, the sediment model's name, the grade field's name and the default
// road attributes, watches the focus map for removed layers, raises the
// IsStopping and ShowSediment events and keeps its state in the project file.
//
// Commands find it with clsExt::Find(app) (the application's extension whose
// ProgID is "Kestrune.clsExt") and keep the reference.
//
// Events are host::Signal lists (host/Signal.h), delivered synchronously in the raiser's
// call:
//     host::ScopedConnection c =
//         ext->ShowSediment.connect([](double& amount) { ... });

#include <cstdint>
#include <memory>
#include <string>

#include "host/Signal.h"
#include "host/framework/ClassRegistry.h"
#include "host/framework/IExtension.h"
#include "host/framework/IPersistVariant.h"
#include "host/map/FeatureLayer.h"
#include "host/map/Map.h"
#include "host/map/RasterLayer.h"

namespace host {
class IApplication;
}

inline constexpr const char* kExtProgID = "Kestrune.clsExt";
inline constexpr const char* kExtCLSID = "{0522208F-6117-4F65-93FC-0A4B6C11B650}";
// The identifier of the extension's values in the project file.
inline constexpr const char* kExtPersistID = "KTV option values";
// The sediment model looked up when none was chosen in the options.
inline constexpr const char* kDefaultSedModelName = "KTV Sediment Modeler";

class clsExt final : public host::IExtension, public host::IExtensionConfig, public host::IPersistVariant {
public:
    clsExt();
    ~clsExt() override;
    clsExt(const clsExt&) = delete;
    clsExt& operator=(const clsExt&) = delete;

    // The application's Kestrune extension object; null when it is not loaded.
    [[nodiscard]] static std::shared_ptr<clsExt> Find(const host::IApplication* app);

    // --- own members, in interface order -------------------------------------
    [[nodiscard]] host::FeatureLayerPtr RoadLayer() const { return m_pRoadLayer; }
    void SetRoadLayer(host::FeatureLayerPtr layer) { m_pRoadLayer = std::move(layer); }
    [[nodiscard]] host::FeatureLayerPtr CulvLayer() const { return m_pCulvLayer; }
    void SetCulvLayer(host::FeatureLayerPtr layer) { m_pCulvLayer = std::move(layer); }
    [[nodiscard]] bool IsStarted() const { return m_bIsStarted; }
    void SetIsStarted(bool value) { m_bIsStarted = value; }
    [[nodiscard]] host::FeatureLayerPtr StreamLayer() const { return m_pStreamLayer; }
    void SetStreamLayer(host::FeatureLayerPtr layer) { m_pStreamLayer = std::move(layer); }
    [[nodiscard]] host::RasterLayerPtr DemLayer() const { return m_pDemLayer; }
    void SetDemLayer(host::RasterLayerPtr layer) { m_pDemLayer = std::move(layer); }
    [[nodiscard]] const std::string& SedModelName() const { return m_sSedModelName; }
    void SetSedModelName(std::string name) { m_sSedModelName = std::move(name); }
    [[nodiscard]] host::RasterLayerPtr DistToStreamsLayer() const { return m_pDistToStreamsLayer; }
    void SetDistToStreamsLayer(host::RasterLayerPtr layer) { m_pDistToStreamsLayer = std::move(layer); }
    [[nodiscard]] bool IsSetUp() const { return m_bIsSetUp; }
    void SetIsSetUp(bool value) { m_bIsSetUp = value; }
    [[nodiscard]] const std::string& GradeName() const { return m_sGradeName; }
    void SetGradeName(std::string name) { m_sGradeName = std::move(name); }
    [[nodiscard]] bool IsAnalyzed() const { return m_bIsAnalyzed; }
    void SetIsAnalyzed(bool value) { m_bIsAnalyzed = value; }
    [[nodiscard]] int16_t MaxDeliveryDistance() const { return m_iMaxDeliveryDistance; }
    void SetMaxDeliveryDistance(int16_t value) { m_iMaxDeliveryDistance = value; }
    // Raises IsStopping; returns when every listener has run.
    void TriggerStopEvent();
    // Raises ShowSediment with the amount.
    void ShowTotalSed(double amount);
    [[nodiscard]] bool HasTopology() const { return m_bHasTopology; }
    void SetHasTopology(bool value) { m_bHasTopology = value; }
    [[nodiscard]] int16_t DefaultRoadAge() const { return m_iDefaultRoadAge; }
    void SetDefaultRoadAge(int16_t value) { m_iDefaultRoadAge = value; }
    [[nodiscard]] int16_t DefaultRoadWidth() const { return m_iDefaultRoadWidth; }
    void SetDefaultRoadWidth(int16_t value) { m_iDefaultRoadWidth = value; }
    [[nodiscard]] int16_t DefaultRoadGrade() const { return m_iDefaultRoadGrade; }
    void SetDefaultRoadGrade(int16_t value) { m_iDefaultRoadGrade = value; }
    [[nodiscard]] const std::string& DefaultRoadTraffic() const { return m_sDefaultRoadTraffic; }
    void SetDefaultRoadTraffic(std::string value) { m_sDefaultRoadTraffic = std::move(value); }
    [[nodiscard]] const std::string& DefaultRoadSurface() const { return m_sDefaultRoadSurface; }
    void SetDefaultRoadSurface(std::string value) { m_sDefaultRoadSurface = std::move(value); }
    [[nodiscard]] int16_t DefaultSlopeCover() const { return m_iDefaultSlopeCover; }
    void SetDefaultSlopeCover(int16_t value) { m_iDefaultSlopeCover = value; }

    // --- events, in interface order ------------------------------------------
    host::Signal<void()> IsStopping;
    host::Signal<void(double& amount)> ShowSediment;

    // --- host::IExtension ----------------------------------------------------
    [[nodiscard]] std::string Name() const override { return "Kestrune"; }
    // Keeps the application and subscribes to the active-view events of the
    // focus map of its document.
    void Startup(host::IApplication* initData) override;
    // Releases the culvert layer, the road layer, the application and the
    // view-event subscription.
    void Shutdown() override;

    // --- host::IExtensionConfig ----------------------------------------------
    [[nodiscard]] std::string ProductName() const override { return "Kestrune"; }
    [[nodiscard]] std::string Description() const override { return "Relief Culvert Sediment Analysis Tool"; }
    [[nodiscard]] host::ExtensionState State() const override { return m_state; }
    void SetState(host::ExtensionState state) override { m_state = state; }

    // --- host::IPersistVariant -----------------------------------------------
    [[nodiscard]] host::UID ID() const override { return {kExtPersistID}; }
    void Load(host::IVariantStream& stream) override;
    void Save(host::IVariantStream& stream) override;

    // The focus map's report of a deleted item (the very layer object).
    void OnItemDeleted(const host::LayerPtr& item);

    // The application received at start-up (null before and after).
    [[nodiscard]] host::IApplication* Application() const { return m_pApp; }

private:
    class ViewEvents;
    void LoadValues(host::IVariantStream& stream);

    host::FeatureLayerPtr m_pRoadLayer;
    host::FeatureLayerPtr m_pCulvLayer;
    bool m_bIsStarted = false;
    host::FeatureLayerPtr m_pStreamLayer;
    host::RasterLayerPtr m_pDemLayer;
    std::string m_sSedModelName = kDefaultSedModelName;
    host::RasterLayerPtr m_pDistToStreamsLayer;
    bool m_bIsSetUp = false;
    std::string m_sGradeName = "grade";
    bool m_bIsAnalyzed = false;
    int16_t m_iMaxDeliveryDistance = 0;
    bool m_bHasTopology = false;
    int16_t m_iDefaultRoadAge = 0;
    int16_t m_iDefaultRoadWidth = 12;
    int16_t m_iDefaultRoadGrade = 6;
    std::string m_sDefaultRoadTraffic = "L";
    std::string m_sDefaultRoadSurface = "G2";
    int16_t m_iDefaultSlopeCover = 50;

    host::IApplication* m_pApp = nullptr;
    // The map whose view events this object receives (the focus map at start-up).
    host::MapPtr m_pActiveViewEvents;
    std::shared_ptr<ViewEvents> m_pViewListener;
    host::ExtensionState m_state = host::ExtensionState::Disabled;
};

// Registers the classes of the extension core with the host.
void RegisterCore(host::ClassRegistry& registry);
