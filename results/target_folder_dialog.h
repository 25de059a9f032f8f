#pragma once
// The target-folder dialog between the request to save the ticked items and
// the copy: it takes the target folder, offers the recovery filter, creates
// the folder, has the selection counted, warns about free space and runs the
// copy-progress dialog.
#include <QString>
#include <cstdint>
#include <optional>

#include "gui/message_boxes.h"

class QLineEdit;

namespace velm {

class ResultTree;

enum DataCopyPathControl : int {
    IdPathHeading = 1091,
    IdPathEdit = 1080,
    IdBrowseButton = 1003,
    IdSettingsButton = 1019,
    IdPathNote = 1221,
};
inline constexpr char16_t kSelectPathMessage[] = u"Please select Data Recovery path.";
inline constexpr char16_t kNothingSelectedMessage[] = u"You have not selected any file/folder.";

// "1.500 GB": the size text of the free-space question.
QString FreeSpaceSizeText(uint64_t bytes);
// The free-space question for a selection of bytes.
QString FreeSpaceQuestion(uint64_t bytes);
// Free bytes of the file system that holds path; none when it cannot be read.
std::optional<uint64_t> FreeDiskSpace(const QString& path);

class DataCopyPath : public PromptBox {
    Q_OBJECT
public:
    explicit DataCopyPath(QWidget* parent = nullptr, ResultTree* tree = nullptr);
    void accept() override;  // OK
    QString path;

    // Stand-ins for the dialogs the OK road runs (tests replace them); each
    // gets the tree and returns the dialog's result.
    using Step = int (*)(ResultTree* tree);
    static void SetStepsForTest(Step evaluate, Step copy);

protected:
    void OnInitDialog() override;
    QString CaptionText() const override;

private:
    void OnBrowse();
    ResultTree* tree_;
    QLineEdit* edit_;
};

}  // namespace velm
