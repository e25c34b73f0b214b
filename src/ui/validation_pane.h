#pragma once
// The "Validation" pane: the errors that stop a build and the warnings of traps it lets
// through, for the whole project, looked over again as the author edits. A double click (or
// Return) on an entry selects the node it concerns.

#include <QListWidget>
#include <functional>
#include <vector>

#include "project/review.h"

namespace vx {
class CVxObject;
}

namespace vx::ui {

class CValidationPane : public QListWidget {
public:
    explicit CValidationPane(QWidget* parent = nullptr);

    // Looks the project over again; without one the list is empty.
    void Review(const CVxObject* project);
    const std::vector<SProblem>& Problems() const { return problems_; }
    int ErrorCount() const;
    // Told of the node of an entry the author opens (null: the project).
    std::function<void(const CNamedObject*)> OnOpen;

private:
    std::vector<SProblem> problems_;
};

}  // namespace vx::ui
