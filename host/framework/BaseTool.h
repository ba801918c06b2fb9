#pragma once
// Bases for commands and map tools. A command is made with its texts and
// answers the fixed questions (never checked, no help) itself; a tool also
// has its cursor and an empty handler for every event, so that a tool
// overrides only the events it uses. Enabled and OnCreate stay for each
// command to say.

#include <string>
#include <utility>

#include "host/framework/ICommand.h"
#include "host/framework/ITool.h"

namespace host {

// What the host shows of a command.
struct CommandTexts {
    std::string Name;
    std::string Caption;
    std::string Tooltip;
    std::string Message;   // the status bar's text
    std::string Bitmap;    // an image resource name; empty for none
    std::string Category;  // the group the host lists the command under
};

class BaseCommand : public ICommand {
public:
    explicit BaseCommand(CommandTexts texts) : m_texts(std::move(texts)) {}

    [[nodiscard]] bool Checked() override { return false; }
    [[nodiscard]] std::string Name() override { return m_texts.Name; }
    [[nodiscard]] std::string Caption() override { return m_texts.Caption; }
    [[nodiscard]] std::string Tooltip() override { return m_texts.Tooltip; }
    [[nodiscard]] std::string Message() override { return m_texts.Message; }
    [[nodiscard]] std::string HelpFile() override { return ""; }
    [[nodiscard]] int HelpContextID() override { return 0; }
    [[nodiscard]] std::string Bitmap() override { return m_texts.Bitmap; }
    [[nodiscard]] std::string Category() override { return m_texts.Category; }
    void OnClick() override {}

private:
    CommandTexts m_texts;
};

class BaseTool : public BaseCommand, public ITool {
public:
    explicit BaseTool(CommandTexts texts, MouseCursor cursor = MouseCursor::Default())
        : BaseCommand(std::move(texts)), m_cursor(std::move(cursor)) {}

    [[nodiscard]] MouseCursor Cursor() override { return m_cursor; }
    void OnMouseDown(int, int, int, int) override {}
    void OnMouseMove(int, int, int, int) override {}
    void OnMouseUp(int, int, int, int) override {}
    void OnDblClick() override {}
    void OnKeyDown(int, int) override {}
    void OnKeyUp(int, int) override {}
    // Not handled: the host shows its context menu.
    [[nodiscard]] bool OnContextMenu(int, int) override { return false; }
    void Refresh(OleHandle) override {}
    // Gives way.
    [[nodiscard]] bool Deactivate() override { return true; }

private:
    MouseCursor m_cursor;
};

}  // namespace host
