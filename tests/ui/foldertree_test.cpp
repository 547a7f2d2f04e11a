// The folder tree pane under Xvfb: its items as the folder model makes them
// (labels, parents, images, sub-folders, folders that go), navigation and
// its guards, the keys, the description bar and drops from the desktop.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/dnd.h>
#include <wx/frame.h>
#include <wx/stattext.h>

#include <string>
#include <utility>
#include <vector>

#include "archive.h"
#include "conprofile.h"
#include "corvanedoc.h"
#include "ftp_servers.h"
#include "ftpdir.h"
#include "ftpitem.h"
#include "ftptree.h"
#include "mainframe.h"
#include "msgbox.h"
#include "uiquestion.h"
#include "registry_sandbox.h"
#include "settings.h"
#include "transfer_helpers.h"
#include "treectrl.h"
#include "frame_test_support.h"
#include "ui_test_support.h"

namespace {

// The file list's place among the views: the document sends what the list
// causes with it as the sender.
class ListStandIn : public CView {
public:
    void OnUpdate(CView*, LPARAM hint, CFTPDir*) override { hints.push_back(static_cast<int>(hint)); }
    std::vector<int> hints;
};

struct Upload {
    std::string path;
    CFTPDir* folder;
};

class FolderTreeTest : public ::testing::Test {
protected:
    void SetUp() override { Open(); }
    void TearDown() override { Close(); }

    void Open() {
        ASSERT_TRUE(RunOnUiThread([&] {
            m_frame = new wxFrame(nullptr, wxID_ANY, "tree", wxDefaultPosition, wxSize(300, 400));
            m_tree = new CFTPTree(m_frame);
            m_doc = std::make_unique<CCorvaneDoc>();
            m_doc->AddView(&m_list);
            m_doc->AddView(m_tree);
            m_tree->m_onTab = [this] { ++m_tabs; };
            m_tree->m_uploadFile = [this](const CString& path, CFTPDir* folder) {
                m_uploads.push_back({path.str(), folder});
                return TRUE;
            };
            m_frame->Show();
            m_frame->SendSizeEvent();
        }));
    }
    void Close() {
        // The views go before the document, as in the main window.
        RunOnUiThread([&] {
            m_frame->DestroyChildren();
            m_frame->Destroy();
            m_doc.reset();
        });
    }

    CTreeCtrl* Tree() const { return m_tree->GetTreeCtrl(); }

    // A cached folder (told to the views as the list would); listed with
    // the given listing lines unless lines is empty and listed false.
    CFTPDir* Add(const char* path, std::vector<const char*> lines = {}, bool listed = false) {
        auto* folder = new CFTPDir(nullptr, path);
        SetListing(folder, lines, listed || !lines.empty());
        m_doc->AddFolder(folder);
        return folder;
    }
    static void SetListing(CFTPDir* folder, const std::vector<const char*>& lines, bool listed) {
        auto entries = std::make_shared<CFTPEntries>();
        int type = 0;
        for (const char* line : lines) folder->AddListingLine(*entries, line, &type);
        folder->SetEntries(entries);
        folder->m_bNotListed = !listed;
        folder->m_bSubfoldersAdded = FALSE;
    }

    // The labels below item, depth first, children indented by two blanks.
    std::string Outline(const wxTreeItemId& item, int depth = 0) const {
        std::string text;
        wxTreeItemIdValue cookie;
        for (wxTreeItemId child = Tree()->GetFirstChild(item, cookie); child.IsOk();
             child = Tree()->GetNextChild(item, cookie)) {
            text += std::string(2 * depth, ' ') + Tree()->GetItemText(child).utf8_string() + "\n";
            text += Outline(child, depth + 1);
        }
        return text;
    }
    std::string Outline() const { return Outline(Tree()->GetRootItem()); }

    wxTreeItemId ItemOf(const CFTPDir* folder) const { return CTreeCtrl::Item(folder->m_hTreeItem); }
    std::pair<int, int> Images(const CFTPDir* folder) const {
        return {Tree()->GetItemImage(ItemOf(folder), wxTreeItemIcon_Normal),
                Tree()->GetItemImage(ItemOf(folder), wxTreeItemIcon_Selected)};
    }
    void Tell(LPARAM hint, CFTPDir* folder) { m_doc->UpdateAllViews(&m_list, hint, folder); }
    // Lets the toolkit's idle work run (a tree selects on idle).
    static void Idle() {
        for (int i = 0; i < 3; ++i) wxTheApp->ProcessIdle();
    }
    wxPoint CentreOf(const CFTPDir* folder) const {
        wxRect rect;
        Tree()->GetBoundingRect(ItemOf(folder), rect, true);
        return rect.GetPosition() + wxPoint(rect.width / 2, rect.height / 2);
    }
    wxFileDropTarget* DropTarget() const { return static_cast<wxFileDropTarget*>(Tree()->GetDropTarget()); }
    void Key(int code) {
        wxKeyEvent key(wxEVT_KEY_DOWN);
        key.m_keyCode = code;
        key.SetEventObject(Tree());
        Tree()->GetEventHandler()->ProcessEvent(key);
    }

    RegistrySandbox m_registry;
    wxFrame* m_frame = nullptr;
    CFTPTree* m_tree = nullptr;
    ListStandIn m_list;
    std::unique_ptr<CCorvaneDoc> m_doc;
    int m_tabs = 0;
    std::vector<Upload> m_uploads;
};

constexpr const char* kDir = "drwxr-xr-x   2 u g 4096 Jan 01  2020 ";
constexpr const char* kFile = "-rw-r--r--   1 u g 10 Jan 01  2020 ";

std::string Dir(const char* name) { return std::string(kDir) + name; }
std::string File(const char* name) { return std::string(kFile) + name; }

// --- The folder model's items ----------------------------------------------------

struct RootLabel {
    const char* name;
    const char* path;
    const char* label;
};

class RootLabels : public FolderTreeTest, public ::testing::WithParamInterface<RootLabel> {};

TEST_P(RootLabels, ARootFolderReadsItsLabel) {
    RunOnUiThread([&] {
        CFTPDir* root = Add(GetParam().path);
        EXPECT_EQ(Outline(), std::string(GetParam().label) + "\n");
        EXPECT_EQ(Tree()->FolderOf(ItemOf(root)), root);
        EXPECT_EQ(m_doc->m_dirCache.GetCount(), 1u);  // no parent made for a root
    });
}

INSTANTIATE_TEST_SUITE_P(Cases, RootLabels,
                         ::testing::Values(RootLabel{"Slash", "/", "/"}, RootLabel{"Backslash", "\\", "/"},
                                           RootLabel{"Device", "DEV:/", "(DEV:)"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FolderTreeTest, MissingParentsAreMadeAndInsertedTopDown) {
    RunOnUiThread([&] {
        CFTPDir* deep = Add("/pub/win95/drivers/");
        Add("DEV:/data/");
        EXPECT_EQ(Outline(), "(DEV:)\n  data\n/\n  pub\n    win95\n      drivers\n");
        // Each parent is cached with the item that holds its children.
        for (const char* path : {"/", "/pub/", "/pub/win95/", "DEV:/"}) {
            CFTPDir* parent = m_doc->FindFolder(path);
            ASSERT_NE(parent, nullptr) << path;
            EXPECT_EQ(Tree()->FolderOf(ItemOf(parent)), parent) << path;
        }
        EXPECT_EQ(Tree()->GetItemParent(ItemOf(deep)), ItemOf(m_doc->FindFolder("/pub/win95/")));
        EXPECT_EQ(m_doc->m_dirCache.GetCount(), 6u);
    });
}

TEST_F(FolderTreeTest, ItemsShowTheirFoldersListingState) {
    RunOnUiThread([&] {
        CFTPDir* folder = Add("/pub/");
        EXPECT_EQ(Images(folder), std::make_pair(0, 1));  // a new item
        Tell(HINT_FOLDER, folder);
        EXPECT_EQ(Images(folder), std::make_pair(2, 4));  // never listed
        folder->ShowListingInTree();
        EXPECT_EQ(Images(folder), std::make_pair(3, 4));  // a listing was asked for
        folder->m_bListing = TRUE;
        Tell(HINT_FOLDER, folder);
        EXPECT_EQ(Images(folder), std::make_pair(3, 4));  // still running
        folder->m_bListing = FALSE;
        folder->m_bNotListed = FALSE;
        Tell(HINT_FOLDER, folder);
        EXPECT_EQ(Images(folder), std::make_pair(0, 1));  // listed
        // Five images of 16 pixels; the greyed and highlighted ones differ
        // from the plain folder.
        wxImageList* images = Tree()->GetImageList();
        ASSERT_EQ(images->GetImageCount(), 5);
        EXPECT_EQ(images->GetSize(), wxSize(16, 16));
        const wxImage plain = images->GetBitmap(0).ConvertToImage();
        for (int i : {2, 3}) {
            const wxImage other = images->GetBitmap(i).ConvertToImage();
            EXPECT_NE(0, memcmp(plain.GetData(), other.GetData(), 16 * 16 * 3)) << i;
        }
    });
}

TEST_F(FolderTreeTest, AListingAddsItsSubFoldersSortedOnce) {
    RunOnUiThread([&] {
        const std::string lines[] = {Dir("pub"), File("readme"), Dir("Incoming"), Dir("bin")};
        CFTPDir* root = Add("/", {lines[0].c_str(), lines[1].c_str(), lines[2].c_str(), lines[3].c_str()});
        EXPECT_EQ(Outline(), "/\n  bin\n  Incoming\n  pub\n");
        EXPECT_NE(m_doc->FindFolder("/Incoming/"), nullptr);
        EXPECT_EQ(m_doc->FindFolder("/readme/"), nullptr);
        Tell(HINT_FOLDER, root);
        EXPECT_EQ(Outline(), "/\n  bin\n  Incoming\n  pub\n");
        // The next listing adds what is new beside the items there.
        const std::string more = Dir("etc");
        SetListing(root, {lines[0].c_str(), more.c_str()}, true);
        Tell(HINT_FOLDER, root);
        EXPECT_EQ(Outline(), "/\n  bin\n  etc\n  Incoming\n  pub\n");
        EXPECT_EQ(m_doc->m_dirCache.GetCount(), 5u);

        // A folder the document let go of leaves its item behind: selecting
        // it goes nowhere, and the next listing gives the item a new folder.
        const wxTreeItemId bin = ItemOf(m_doc->FindFolder("/bin/"));
        m_doc->RemoveFolder(m_doc->FindFolder("/bin/"));
        EXPECT_EQ(Tree()->FolderOf(bin), nullptr);
        const CString current = m_doc->GetCurrentPath();
        Tree()->SelectItem(bin);
        EXPECT_EQ(m_doc->GetCurrentPath(), current);
        const std::string binLine = Dir("bin");
        SetListing(root, {binLine.c_str()}, true);
        Tell(HINT_FOLDER, root);
        EXPECT_EQ(Outline(), "/\n  bin\n  etc\n  Incoming\n  pub\n");
        CFTPDir* newBin = m_doc->FindFolder("/bin/");
        ASSERT_NE(newBin, nullptr);
        EXPECT_EQ(Tree()->FolderOf(ItemOf(newBin)), newBin);
    });
}

// Loads an empty path key into the folder, as a listing does that cannot
// change into it.
void MakeUnenterable(CFTPDir* folder) {
    CArchive out(CArchive::store);
    out.WriteCount(0);
    out << folder->GetName() << CString() << std::int32_t{1};
    CArchive in(CArchive::load, out.StoredBytes());
    folder->Serialize(in);
}

TEST_F(FolderTreeTest, AFolderThatCannotBeEnteredLeavesTheTreeAndTheCache) {
    RunOnUiThread([&] {
        const std::string line = Dir("deep");
        Add("/");
        CFTPDir* pub = Add("/pub/", {line.c_str()});
        CFTPDir* deep = m_doc->FindFolder("/pub/deep/");
        ASSERT_NE(deep, nullptr);
        ASSERT_TRUE(m_doc->GoToFolder("/pub/", nullptr));
        EXPECT_EQ(Tree()->GetSelection(), ItemOf(pub));

        // The current folder's listing ended.
        MakeUnenterable(pub);
        m_doc->UpdateAllViews(nullptr, HINT_CURRENT, pub);
        EXPECT_EQ(Outline(), "/\n");
        // The cached folder below forgot its item and is inserted afresh.
        ASSERT_TRUE(m_doc->m_dirCache.Contains(deep));
        EXPECT_EQ(deep->m_hTreeItem, nullptr);
        EXPECT_EQ(deep->m_pTree, nullptr);
        // The folder itself goes once the news of its listing was handled
        // (its listing command waits for that); the toolkit's own choice of a
        // new selection navigates nowhere.
        EXPECT_TRUE(m_doc->m_dirCache.Contains(pub));
        wxTheApp->ProcessPendingEvents();
        EXPECT_FALSE(m_doc->m_dirCache.Contains(pub));
        const CString current = m_doc->GetCurrentPath();
        Idle();
        EXPECT_EQ(m_doc->GetCurrentPath(), current);
        Tell(HINT_FOLDER, deep);
        EXPECT_EQ(Outline(), "/\n  pub\n    deep\n");
    });
}

TEST_F(FolderTreeTest, DroppedSubFoldersGoAndACachedGrandchildComesBackWhenShown) {
    RunOnUiThread([&] {
        const std::string pubLine = Dir("pub"), winLine = Dir("win95");
        CFTPDir* root = Add("/", {pubLine.c_str()});
        CFTPDir* pub = m_doc->FindFolder("/pub/");
        SetListing(pub, {winLine.c_str()}, true);
        Tell(HINT_FOLDER, pub);
        CFTPDir* win95 = m_doc->FindFolder("/pub/win95/");
        ASSERT_NE(win95, nullptr);
        ASSERT_EQ(Outline(), "/\n  pub\n    win95\n");

        // The selected grandchild's item goes too, without navigating, and
        // a drag over "pub" loses its target.
        ASSERT_TRUE(m_doc->GoToFolder("/pub/win95/", nullptr));
        Tree()->SetDropHighlight(ItemOf(pub));
        root->m_bNotListed = TRUE;
        root->DropSubfolderItems();
        EXPECT_FALSE(Tree()->GetDropHighlight().IsOk());
        Idle();
        EXPECT_EQ(m_doc->GetCurrentPath(), "/pub/win95/");
        EXPECT_EQ(Outline(), "/\n");
        EXPECT_EQ(m_doc->FindFolder("/pub/"), nullptr);  // the child's folder went
        ASSERT_EQ(m_doc->FindFolder("/pub/win95/"), win95);
        EXPECT_EQ(win95->m_hTreeItem, nullptr);
        EXPECT_FALSE(root->m_bSubfoldersAdded);

        // The new listing of "/" brings "pub" back; going to the grandchild
        // inserts it afresh under it, selected.
        SetListing(root, {pubLine.c_str()}, true);
        Tell(HINT_FOLDER, root);
        ASSERT_TRUE(m_doc->GoToFolder("/pub/win95/", nullptr));
        EXPECT_EQ(Outline(), "/\n  pub\n    win95\n");
        EXPECT_EQ(Tree()->FolderOf(ItemOf(win95)), win95);
        EXPECT_EQ(Tree()->GetSelection(), ItemOf(win95));
    });
}

// --- The view ------------------------------------------------------------------

TEST_F(FolderTreeTest, SelectingAnItemGoesToItsFolderAndUpdatesDoNotComeBack) {
    RunOnUiThread([&] {
        const std::string line = Dir("pub");
        CFTPDir* root = Add("/", {line.c_str()});
        CFTPDir* pub = m_doc->FindFolder("/pub/");
        ASSERT_TRUE(m_doc->GoToFolder("/", nullptr));
        m_list.hints.clear();

        Tree()->SelectItem(ItemOf(pub));
        EXPECT_EQ(m_doc->GetCurrentPath(), "/pub/");
        // The list heard of it; the tree, the sender, did not need to.
        EXPECT_EQ(m_list.hints, (std::vector<int>{HINT_EMPTY_LIST, HINT_CURRENT}));

        // An update selects without navigating.
        m_doc->UpdateAllViews(nullptr, HINT_CURRENT, root);
        EXPECT_EQ(Tree()->GetSelection(), ItemOf(root));
        EXPECT_EQ(m_doc->GetCurrentPath(), "/pub/");

        // Hint 3 and the tree's own updates change nothing.
        auto* other = new CFTPDir(nullptr, "/other/");
        m_doc->m_dirCache.Add(other);
        m_tree->OnUpdate(m_tree, HINT_FOLDER, other);
        m_tree->OnUpdate(nullptr, HINT_EMPTY_LIST, other);
        EXPECT_EQ(other->m_hTreeItem, nullptr);
        EXPECT_EQ(Outline(), "/\n  pub\n");
    });
}

TEST_F(FolderTreeTest, NoFolderEmptiesTheTreeAndItsBar) {
    RunOnUiThread([&] {
        CFTPDir* pub = Add("/pub/");
        EXPECT_EQ(m_tree->GetDescBar()->GetLabel(), " All Folders");
        m_doc->UpdateAllViews(nullptr, HINT_FOLDER, nullptr);
        EXPECT_EQ(Outline(), "");
        EXPECT_EQ(m_tree->GetDescBar()->GetLabel(), "");
        EXPECT_EQ(pub->m_hTreeItem, nullptr);
        Tell(HINT_FOLDER, pub);
        EXPECT_EQ(Outline(), "/\n  pub\n");
    });
}

TEST_F(FolderTreeTest, TabMovesOnAndBackspaceGoesUpOneLevel) {
    RunOnUiThread([&] {
        Add("/pub/win95/");
        Key(WXK_TAB);
        EXPECT_EQ(m_tabs, 1);
        ASSERT_TRUE(m_doc->GoToFolder("/pub/win95/", nullptr));
        for (const char* expected : {"/pub/", "/", "/"}) {
            Key(WXK_BACK);
            EXPECT_EQ(m_doc->GetCurrentPath(), expected);
            EXPECT_EQ(Tree()->GetSelection(), ItemOf(m_doc->FindFolder(expected)));
        }
    });
}

TEST_F(FolderTreeTest, TheDescriptionBarMovesTheTreeDownWhenShown) {
    auto top = [&] { return OnUi<int>([&] { return Tree()->GetPosition().y; }); };
    auto barShown = [&] { return OnUi<bool>([&] { return m_tree->GetDescBar()->IsShown(); }); };
    EXPECT_EQ(top(), 21);
    EXPECT_TRUE(barShown());
    WriteSetting(settings::kDescBar, 0);
    RunOnUiThread([&] { m_tree->OnOptionsChanged(); });
    EXPECT_EQ(top(), 0);
    EXPECT_FALSE(barShown());
    EXPECT_EQ(OnUi<int>([&] { return Tree()->GetSize().y; }), OnUi<int>([&] { return m_tree->GetClientSize().y; }));

    // A pane made with the bar off starts at the top; switched on, it moves.
    Close();
    Open();
    EXPECT_EQ(top(), 0);
    WriteSetting(settings::kDescBar, 1);
    RunOnUiThread([&] { m_tree->OnOptionsChanged(); });
    EXPECT_EQ(top(), 21);
    EXPECT_TRUE(barShown());
}

TEST_F(FolderTreeTest, FilesAndFoldersDroppedOnAFolderItemAreUploadedIntoIt) {
    RunOnUiThread([&] {
        const std::string line = Dir("pub");
        Add("/", {line.c_str()});
        CFTPDir* pub = m_doc->FindFolder("/pub/");
        Tree()->EnsureVisible(ItemOf(pub));
        const wxPoint at = CentreOf(pub);

        wxArrayString files;
        for (const char* name : {"/home/u/a.txt", "/home/u/b.zip", "/home/u/c d.bin"}) files.Add(name);
        EXPECT_EQ(DropTarget()->OnDragOver(at.x, at.y, wxDragCopy), wxDragNone);  // no file drag under way
        EXPECT_TRUE(DropTarget()->OnDropFiles(at.x, at.y, files));
        wxArrayString folder;
        folder.Add("/home/u/site");
        EXPECT_TRUE(DropTarget()->OnDropFiles(at.x, at.y, folder));
        ASSERT_EQ(m_uploads.size(), 4u);
        const char* expected[] = {"/home/u/a.txt", "/home/u/b.zip", "/home/u/c d.bin", "/home/u/site"};
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(m_uploads[i].path, expected[i]);
            EXPECT_EQ(m_uploads[i].folder, pub);
        }

        // Below the last item nothing is uploaded.
        m_uploads.clear();
        const wxSize size = Tree()->GetClientSize();
        EXPECT_FALSE(DropTarget()->OnDropFiles(size.x / 2, size.y - 2, files));
        EXPECT_TRUE(m_uploads.empty());
    });
}

TEST_F(FolderTreeTest, TextDraggedInIsRefused) {
    RunOnUiThread([&] {
        CFTPDir* pub = Add("/pub/");
        Tree()->EnsureVisible(ItemOf(pub));
        wxDataObject* accepted = DropTarget()->GetDataObject();
        ASSERT_NE(accepted, nullptr);
        EXPECT_TRUE(accepted->IsSupported(wxDF_FILENAME, wxDataObject::Set));
        for (const wxDataFormat& format : {wxDataFormat(wxDF_TEXT), wxDataFormat(wxDF_UNICODETEXT)})
            EXPECT_FALSE(accepted->IsSupported(format, wxDataObject::Set));
        // A drag without files is refused over an item too, and marks nothing.
        const wxPoint at = CentreOf(pub);
        EXPECT_EQ(DropTarget()->OnEnter(at.x, at.y, wxDragCopy), wxDragNone);
        EXPECT_EQ(DropTarget()->OnDragOver(at.x, at.y, wxDragCopy), wxDragNone);
        EXPECT_FALSE(Tree()->GetDropHighlight().IsOk());
    });
}

// The whole way: the main window connected to a server, files and a folder
// dropped on a folder of its tree arrive in that folder on the server.
TEST(FolderTreeOnASite, DroppedFilesAndAFolderAreUploadedIntoTheFolder) {
    RegistrySandbox registry;
    std::vector<std::string> boxes;
    SetEngineMessageBoxHandler([&](const CString& text, UINT) {
        boxes.push_back(text.str());
        return IDYES;
    });
    PyFtpd server;
    std::filesystem::create_directory(server.root() / "pub");
    Sandbox local;
    const std::vector<std::string> names = {"a.txt", "b.bin", "c d.dat"};
    for (const std::string& name : names) WriteWholeFile(local.path() / name, "bytes of " + name);
    std::filesystem::create_directory(local.path() / "site");
    WriteWholeFile(local.path() / "site" / "inner.txt", "inside");
    const CConProfile profile = LoopbackProfile("site", server.port());

    CMainFrame* frame = nullptr;
    UiWindowHandle handle;
    ASSERT_TRUE(OpenMainFrame(frame, handle, wxSize(900, 640), [&](CMainFrame& f) { f.InitialConnect(&profile); }));
    auto pubItem = [&] {
        return OnUi<bool>([&] {
            CFTPDir* pub = frame->GetDocument()->FindFolder("/pub/");
            return pub && frame->m_pTree->GetTreeCtrl()->FolderOf(CTreeCtrl::Item(pub->m_hTreeItem)) == pub;
        });
    };
    ASSERT_TRUE(WaitFor(pubItem, kDeadline));

    ASSERT_TRUE(RunOnUiThread([&] {
        CTreeCtrl* tree = frame->m_pTree->GetTreeCtrl();
        const wxTreeItemId item = CTreeCtrl::Item(frame->GetDocument()->FindFolder("/pub/")->m_hTreeItem);
        tree->EnsureVisible(item);
        wxRect rect;
        ASSERT_TRUE(tree->GetBoundingRect(item, rect, true));
        wxArrayString dropped;
        for (const std::string& name : names) dropped.Add(wxString::FromUTF8((local.path() / name).string()));
        dropped.Add(wxString::FromUTF8((local.path() / "site").string()));
        auto* target = static_cast<wxFileDropTarget*>(tree->GetDropTarget());
        EXPECT_TRUE(target->OnDropFiles(rect.x + rect.width / 2, rect.y + rect.height / 2, dropped));
    }));

    const std::filesystem::path pub = server.root() / "pub";
    EXPECT_TRUE(WaitFor(
        [&] {
            for (const std::string& name : names)
                if (!std::filesystem::exists(pub / name) || ReadWholeFile(pub / name) != "bytes of " + name)
                    return false;
            return std::filesystem::exists(pub / "site" / "inner.txt") &&
                   ReadWholeFile(pub / "site" / "inner.txt") == "inside";
        },
        30s));
    EXPECT_FALSE(std::filesystem::exists(server.root() / "a.txt"));
    EXPECT_TRUE(boxes.empty());

    RunOnUiThread([&] { frame->Close(); });
    EXPECT_TRUE(WaitDestroyed(handle, frame, 30s));
    SetEngineMessageBoxHandler(nullptr);
}

// A folder the server will not enter leaves the tree and the cache while its
// listing command waits for the window to take the news: the window must not
// wait for that command in turn.
TEST(FolderTreeOnASite, AFolderTheServerRefusesGoesWithoutHangingTheWindowOrTheConnection) {
    RegistrySandbox registry;
    SetEngineMessageBoxHandler([](const CString&, UINT) { return IDOK; });
    PyFtpd server;
    std::filesystem::create_directory(server.root() / "pub");
    const CConProfile profile = LoopbackProfile("site", server.port());
    CMainFrame* frame = nullptr;
    UiWindowHandle handle;
    ASSERT_TRUE(OpenMainFrame(frame, handle, wxSize(900, 640), [&](CMainFrame& f) { f.InitialConnect(&profile); }));
    auto cached = [&](const char* path) {
        return OnUi<bool>([&] { return frame->GetDocument()->FindFolder(path) != nullptr; });
    };
    ASSERT_TRUE(WaitFor([&] { return cached("/pub/"); }, kDeadline));
    ASSERT_TRUE(OnUi<bool>([&] { return frame->GetDocument()->GoToFolder("/gone/", nullptr) != FALSE; }));
    EXPECT_TRUE(WaitFor([&] { return !cached("/gone/"); }, kDeadline));
    // The connection goes on with the next command.
    ASSERT_TRUE(OnUi<bool>([&] { return frame->GetDocument()->GoToFolder("/pub/", nullptr) != FALSE; }));
    EXPECT_TRUE(WaitFor(
        [&] {
            return OnUi<bool>([&] {
                CFTPDir* pub = frame->GetDocument()->FindFolder("/pub/");
                return pub && frame->GetDocument()->m_pCurrentDir == pub && !pub->m_bListing;
            });
        },
        kDeadline));
    RunOnUiThread([&] { frame->Close(); });
    EXPECT_TRUE(WaitDestroyed(handle, frame, 30s));
    SetEngineMessageBoxHandler(nullptr);
}

}  // namespace
