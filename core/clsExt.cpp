#include "core/clsExt.h"

#include "core/ErrorHandling.h"
#include "host/Errors.h"
#include "host/framework/Application.h"
#include "host/framework/WindowSystem.h"
#include "network/Util.h"

namespace {

constexpr const char* kSource = "clsExt";

// The layer stored under a name, of the kind its role needs; null when no
// layer has the name (or no name was stored). A layer of another kind is an
// error: the stored names no longer describe this map.
template <class LayerT>
std::shared_ptr<LayerT> FindStoredLayer(const std::string& name, const host::MxDocumentPtr& doc, const char* kind) {
    if (name.empty()) return nullptr;
    host::LayerPtr layer;
    if (!Util::FindLayerByName(name, layer, doc)) return nullptr;
    auto typed = std::dynamic_pointer_cast<LayerT>(layer);
    if (!typed) {
        host::Raise(host::err::TypeMismatch, kSource, "The layer " + name + " is not a " + kind + " layer");
    }
    return typed;
}

}  // namespace

// Forwards the focus map's view events to the extension object. Held by the
// extension; the map holds it weakly.
class clsExt::ViewEvents final : public host::IActiveViewEvents {
public:
    explicit ViewEvents(clsExt& ext) : m_ext(ext) {}
    void ItemDeleted(const host::LayerPtr& item) override { m_ext.OnItemDeleted(item); }

private:
    clsExt& m_ext;
};

clsExt::clsExt() = default;

clsExt::~clsExt() {
    if (m_pActiveViewEvents && m_pViewListener) m_pActiveViewEvents->RemoveActiveViewEvents(m_pViewListener.get());
}

std::shared_ptr<clsExt> clsExt::Find(const host::IApplication* app) {
    if (!app) return nullptr;
    return std::dynamic_pointer_cast<clsExt>(app->FindExtensionByCLSID(host::UID{kExtProgID}));
}

void clsExt::TriggerStopEvent() { IsStopping(); }

void clsExt::ShowTotalSed(double amount) { ShowSediment(amount); }

void clsExt::Startup(host::IApplication* initData) {
    if (!initData) host::Raise(host::err::ObjectNotSet, kSource, "The extension was started without an application");
    const host::MxDocumentPtr doc = initData->Document();
    if (!doc || !doc->FocusMap()) host::Raise(host::err::ObjectNotSet, kSource, "The application has no focus map");
    m_pApp = initData;
    m_pActiveViewEvents = doc->FocusMap();
    m_pViewListener = std::make_shared<ViewEvents>(*this);
    m_pActiveViewEvents->AddActiveViewEvents(m_pViewListener);
}

void clsExt::Shutdown() {
    m_pCulvLayer = nullptr;
    m_pRoadLayer = nullptr;
    m_pApp = nullptr;
    if (m_pActiveViewEvents && m_pViewListener) m_pActiveViewEvents->RemoveActiveViewEvents(m_pViewListener.get());
    m_pViewListener = nullptr;
    m_pActiveViewEvents = nullptr;
}

void clsExt::OnItemDeleted(const host::LayerPtr& item) {
    if (!m_bIsStarted || !item) return;
    const host::ILayer* removed = item.get();
    if (removed == m_pCulvLayer.get() || removed == m_pRoadLayer.get() || removed == m_pDistToStreamsLayer.get()) {
        m_bIsStarted = false;
        m_bIsSetUp = false;
        m_bHasTopology = false;
        m_bIsAnalyzed = false;
    } else if (!m_bHasTopology && removed == m_pStreamLayer.get()) {
        m_bIsStarted = false;
    }
}

// --- persistence -------------------------------------------------------------

void clsExt::Save(host::IVariantStream& stream) {
    const host::Variant values[] = {
        host::Variant(m_sSedModelName),
        host::Variant(m_iDefaultRoadAge),
        host::Variant(m_iDefaultRoadGrade),
        host::Variant(m_sDefaultRoadSurface),
        host::Variant(m_iDefaultRoadWidth),
        host::Variant(m_sDefaultRoadTraffic),
        host::Variant(m_iDefaultSlopeCover),
        host::Variant(m_bIsStarted),
        host::Variant(m_bIsSetUp),
        host::Variant(m_bHasTopology),
        host::Variant(m_bIsAnalyzed),
        host::Variant(m_iMaxDeliveryDistance),
        host::Variant(Util::GetLayerName(m_pRoadLayer)),
        host::Variant(Util::GetLayerName(m_pCulvLayer)),
        host::Variant(Util::GetLayerName(m_pDistToStreamsLayer)),
        host::Variant(Util::GetLayerName(m_pStreamLayer)),
        host::Variant(Util::GetLayerName(m_pDemLayer)),
        // After the seventeen: the grade field, without which a reopened
        // project's analysis and grade tools would not find the grades.
        host::Variant(m_sGradeName),
    };
    for (const host::Variant& value : values) stream.Write(value);
}

void clsExt::Load(host::IVariantStream& stream) {
    try {
        LoadValues(stream);
    } catch (...) {
        const ErrorHandling::ErrorInfo error = ErrorHandling::CurrentError();
        m_bIsStarted = false;
        m_bIsSetUp = false;
        m_bHasTopology = false;
        m_bIsAnalyzed = false;
        host::MsgBox("Error ecountered loading variables\n" + error.Description + "\nKestrune will reinitialize!");
    }
}

void clsExt::LoadValues(host::IVariantStream& stream) {
    m_sSedModelName = stream.Read().ToString();
    m_iDefaultRoadAge = stream.Read().ToInt16();
    m_iDefaultRoadGrade = stream.Read().ToInt16();
    m_sDefaultRoadSurface = stream.Read().ToString();
    m_iDefaultRoadWidth = stream.Read().ToInt16();
    m_sDefaultRoadTraffic = stream.Read().ToString();
    m_iDefaultSlopeCover = stream.Read().ToInt16();
    m_bIsStarted = stream.Read().ToBool();
    // A document saved before Start holds nothing more that we read.
    if (!m_bIsStarted) return;

    m_bIsSetUp = stream.Read().ToBool();
    m_bHasTopology = stream.Read().ToBool();
    m_bIsAnalyzed = stream.Read().ToBool();
    m_iMaxDeliveryDistance = stream.Read().ToInt16();

    if (!m_pApp) host::Raise(host::err::ObjectNotSet, kSource, "The extension has not been started");
    const host::MxDocumentPtr doc = m_pApp->Document();
    m_pRoadLayer = FindStoredLayer<host::IFeatureLayer>(stream.Read().ToString(), doc, "feature");
    m_pCulvLayer = FindStoredLayer<host::IFeatureLayer>(stream.Read().ToString(), doc, "feature");
    m_pDistToStreamsLayer = FindStoredLayer<host::IRasterLayer>(stream.Read().ToString(), doc, "raster");
    m_pStreamLayer = FindStoredLayer<host::IFeatureLayer>(stream.Read().ToString(), doc, "feature");
    m_pDemLayer = FindStoredLayer<host::IRasterLayer>(stream.Read().ToString(), doc, "raster");
    m_bIsStarted = m_pDemLayer != nullptr;
    // Documents written before the grade field was kept end here.
    if (!stream.AtEnd()) {
        std::string grade = stream.Read().ToString();
        if (!grade.empty()) m_sGradeName = std::move(grade);
    }

    if (m_bIsAnalyzed && m_pCulvLayer) {
        const host::FeatureClassPtr culverts = m_pCulvLayer->FeatureClass();
        const int sed = culverts ? culverts->FindField("SED") : -1;
        if (sed >= 0) {
            double total = Util::SumField(culverts, sed);
            ShowSediment(total);
        }
    }
}

void RegisterCore(host::ClassRegistry& registry) {
    if (registry.Find(host::UID{kExtProgID})) return;
    registry.Register<clsExt>(kExtProgID, kExtCLSID, host::ClassCategory::Extension);
}
