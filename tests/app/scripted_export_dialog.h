#pragma once

#include "app/export_command.h"

#include <QStringList>

#include <optional>

namespace tonmiro::app::tests {

// Answers the export's dialog with a target, or cancels it; remembers what it was offered.
struct ScriptedExportDialog final : ExportDialog {
    std::optional<Target> answer;
    QStringList offered;
    std::optional<Target> askTarget(const QString& current) override {
        offered << current;
        return answer;
    }
};

} // namespace tonmiro::app::tests
