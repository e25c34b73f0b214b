/*
 * Lists the problems ReviewProject finds in a project, one row per problem in the same order, so a
 * row index maps straight back into problems_. Review must run again after each edit to refresh
 * the list, and activating a row passes that problem's object to OnOpen.
 */
#include "ui/validation_pane.h"

#include <QStyle>
#include <algorithm>

#include "project/project.h"

namespace vx::ui {

CValidationPane::CValidationPane(QWidget* parent) : QListWidget(parent) {
    setObjectName("ValidationList");
    setWordWrap(true);
    setAlternatingRowColors(true);
    auto open = [this](QListWidgetItem* item) {
        const int row = this->row(item);
        // The bounds check skips the extra "no errors" row, which has no entry in problems_, so
        // activating it calls nothing.
        if (OnOpen && row >= 0 && size_t(row) < problems_.size())
            OnOpen(problems_[size_t(row)].object);
    };
    connect(this, &QListWidget::itemActivated, this, open);
}

void CValidationPane::Review(const CVxObject* project) {
    problems_ = project != nullptr ? ReviewProject(*project) : std::vector<SProblem>{};
    clear();
    const QIcon error = style()->standardIcon(QStyle::SP_MessageBoxCritical);
    const QIcon warning = style()->standardIcon(QStyle::SP_MessageBoxWarning);
    for (const SProblem& problem : problems_) {
        auto* item = new QListWidgetItem(problem.error ? error : warning,
                                         QString::fromStdString(problem.text).trimmed(), this);
        item->setToolTip(problem.error ? "Error: the build stops here" : "Warning");
    }
    // The success row appears only for a real project; with no project the list stays empty.
    if (project != nullptr && problems_.empty())
        addItem(new QListWidgetItem(style()->standardIcon(QStyle::SP_DialogApplyButton),
                                    "No errors or warnings: the project is ready to build."));
}

int CValidationPane::ErrorCount() const {
    return int(std::count_if(problems_.begin(), problems_.end(),
                             [](const SProblem& problem) { return problem.error; }));
}

}  // namespace vx::ui
