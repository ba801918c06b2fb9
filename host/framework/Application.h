#pragma once
// The application: its document, the extensions it loaded, the command host,
// and the project file.

#include <memory>
#include <string>
#include <vector>

#include "host/framework/ClassRegistry.h"
#include "host/framework/CommandHost.h"
#include "host/framework/IExtension.h"
#include "host/framework/IProjectFile.h"
#include "host/framework/Progress.h"
#include "host/framework/UID.h"
#include "host/map/MxDocument.h"

namespace host {

class IApplication {
public:
    virtual ~IApplication() = default;
    [[nodiscard]] virtual MxDocumentPtr Document() const = 0;
    // The loaded extension whose class the identifier names (ProgID or CLSID); null when none.
    [[nodiscard]] virtual std::shared_ptr<IExtension> FindExtensionByCLSID(const UID& id) const = 0;
    // The first loaded extension of that name (exact); null when none.
    [[nodiscard]] virtual std::shared_ptr<IExtension> FindExtensionByName(const std::string& name) const = 0;
    [[nodiscard]] virtual int ExtensionCount() const = 0;
    [[nodiscard]] virtual std::shared_ptr<IExtension> Extension(int i) const = 0;  // SubscriptOutOfRange
    [[nodiscard]] virtual std::string Caption() const = 0;

    // Opens a project file into the document and returns the warnings to show
    // (the layers that could not be opened). A file that is not a project
    // raises FileError and leaves the document as it was.
    virtual std::vector<std::string> OpenDocument(const std::string& path) = 0;
    // Writes the document and every persisting extension's stream; atomic.
    virtual void SaveDocument(const std::string& path) = 0;
    virtual void NewDocument() = 0;  // an empty map

    // Where the long steps tell how far they are (and hear a stop request).
    [[nodiscard]] virtual ProgressChannel& Progress() = 0;
};

// The application's progress channel; null without an application.
[[nodiscard]] inline ProgressChannel* ProgressOf(IApplication* app) { return app ? &app->Progress() : nullptr; }

class Application final : public IApplication {
public:
    // The map draws on the display given (none: a HeadlessDisplay). Documents
    // are opened and saved in the project file format given (host/project's
    // ProjectFile); without one, OpenDocument and SaveDocument raise ObjectNotSet.
    explicit Application(ClassRegistry& registry = ClassRegistry::Instance(),
                         ScreenDisplayPtr display = nullptr,
                         std::shared_ptr<const IProjectFile> projectFile = nullptr);
    ~Application() override;  // shuts down first when still running
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Creates every registered extension, in registration order, and gives it
    // its start-up call. Once per application: later calls do nothing. An
    // extension whose start-up fails is left out (see LoadErrors).
    void Startup();
    // Deactivates the active tool, then gives every extension its shut-down
    // call in reverse order and releases them. Once.
    void Shutdown();
    [[nodiscard]] bool IsRunning() const { return m_running; }
    [[nodiscard]] const std::vector<std::string>& LoadErrors() const { return m_loadErrors; }

    [[nodiscard]] MxDocumentPtr Document() const override { return m_document; }
    [[nodiscard]] const std::shared_ptr<MxDocument>& GetDocument() const { return m_document; }
    [[nodiscard]] std::shared_ptr<IExtension> FindExtensionByCLSID(const UID& id) const override;
    [[nodiscard]] std::shared_ptr<IExtension> FindExtensionByName(const std::string& name) const override;
    [[nodiscard]] int ExtensionCount() const override { return static_cast<int>(m_extensions.size()); }
    [[nodiscard]] std::shared_ptr<IExtension> Extension(int i) const override;
    [[nodiscard]] std::string Caption() const override { return "Kestrune"; }

    std::vector<std::string> OpenDocument(const std::string& path) override;
    void SaveDocument(const std::string& path) override;
    void NewDocument() override;
    [[nodiscard]] ProgressChannel& Progress() override { return m_progress; }

    [[nodiscard]] CommandHost& Commands() { return *m_commands; }
    [[nodiscard]] ClassRegistry& Registry() { return m_registry; }

private:
    [[nodiscard]] const IProjectFile& Project() const;

    struct Loaded {
        const ClassInfo* Info;
        std::shared_ptr<IExtension> Object;
    };

    ClassRegistry& m_registry;
    std::shared_ptr<MxDocument> m_document;
    std::unique_ptr<CommandHost> m_commands;
    std::shared_ptr<const IProjectFile> m_projectFile;
    std::vector<Loaded> m_extensions;
    std::vector<std::string> m_loadErrors;
    ProgressChannel m_progress;
    bool m_started = false;
    bool m_running = false;
};

}  // namespace host
