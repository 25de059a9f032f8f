#pragma once
// The partition list of "Partition Data Recovery": the file systems that the
// search over the typed range found, as a tree under "File System", the
// details of the one clicked (which becomes the selected volume), Save Log,
// and Next, which runs the analysis page again for the chosen file system
// and then the result page. Back, Enter and Esc free every list the search
// left and return to the source page.
//
// A FAT file system found without a boot sector has its FATs looked for when
// it is clicked: that search reads the source on a worker while the page
// shows that it is busy (wait cursor, buttons and tree held); what it finds
// is kept in the candidate. No list is freed or changed while the search or
// the scan-log writer may read it.
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>

#include "gui/page_factories.h"
#include "gui/page_look.h"
#include "platform/worker.h"

class QLabel;

namespace velm {

class CFolderTreeCtrl;
class CHoverButton;
class CTransparentStatic;
struct FileSystemCandidate;

enum PartitionListControl : int {
    IdPartitionTree = 167,
    IdPartitionNext = 1026,
    IdPartitionBack = 1100,
    IdPartitionHelp = 1013,
    IdPartitionSaveLog = 1017,
    IdPartitionLoadLog = 1021,
    IdPartitionSettings = 1027,
    IdPartitionSearch = 1028,
    IdTypeCaption = 1033,
    IdSizeCaption = 1034,
    IdStartCaption = 1035,
    IdEndCaption = 1036,
    IdTypeValue = 1022,
    IdSizeValue = 1023,
    IdStartValue = 1024,
    IdEndValue = 1025,
    IdPartitionHint = 1215,
    IdDetailFrame = 1202,
};

class ExhaustiveDisplayPartitionInformation;
// The open partition list, null when none.
extern ExhaustiveDisplayPartitionInformation* g_PartitionListDialog;

inline constexpr char16_t kNothingFoundText[] =
    u"Tamsel has not recognised any partition till now. It is recommended to complete this process.";

// Makes this page the one that the source page runs after the search.
void InstallPartitionListPage();

// The size text of a detail line for a size in sectors of the source's
// size: whole GiB + " GB" above 1 GiB, whole MiB + " MB" from 1 MiB up to
// 1 GiB, empty below.
QString PartitionSizeText(uint64_t sectors, uint32_t bytesPerSector = 512);


class ExhaustiveDisplayPartitionInformation : public VelmDialog {
    Q_OBJECT
public:
    explicit ExhaustiveDisplayPartitionInformation(QWidget* parent = nullptr);
    ~ExhaustiveDisplayPartitionInformation() override;

    // Shows candidate n of the item text ("File System n - ...") and makes
    // its layout the selected volume's; a FAT candidate without FAT
    // positions first has them looked for on a worker.
    void OnPartitionSelected(const QString& text);
    void OnNext();
    void OnBack();
    void OnSaveLog();
    // Enter and Esc end the page as Back does.
    void accept() override { OnBack(); }
    void reject() override { OnBack(); }

    CFolderTreeCtrl* Tree() const { return tree_; }
    QString DetailText(int id) const;
    // A FAT search or a log write is running: the page holds its lists.
    bool Busy() const;
    bool FatSearchRunning() const { return searching_; }

signals:
    void fatSearchEnded();

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    // Enter and Esc go to Back, never to a button that happens to be the
    // dialog's default.
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct Token;
    void OnInitDialog();
    void Layout();
    void ShowCandidate(FileSystemCandidate& fs);
    void StartFatSearch(int n, const QString& text);
    void OnFatSearchDone(int n, const QString& text, uint32_t fat1, uint32_t fat2);
    void WaitForWorkers();
    void FreeEverything();
    void SetBusyLook(bool busy);

    std::shared_ptr<Token> token_;
    WorkerThread searchWorker_;
    bool searching_ = false;
    bool firstPaint_ = true;
    bool nothingFound_ = false;
    bool ending_ = false;

    CFolderTreeCtrl* tree_ = nullptr;
    CHoverButton* next_ = nullptr;
    CHoverButton* back_ = nullptr;
    CHoverButton* saveLog_ = nullptr;
    CTransparentStatic* values_[4] = {};
};

}  // namespace velm
