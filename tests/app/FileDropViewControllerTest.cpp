// The file-drop pane: the workspace pop-up kept by identifier, publish and
// create with their completions and notices, the file summary and states.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>

#include <fstream>
#include <functional>

#include "app/AppFlavor.h"
#include "app/Images.h"
#include "app/views/FileDropViewController.h"
#include "tests/app/AppTestEnvironment.h"
#include "tests/support/Ink.h"

using namespace Vantrel;
using namespace VantrelTest;
using Platform::VNTError;
using Platform::VNTWorkspace;

namespace {

// Stands in for the pane's owner: it records each publish or create request and holds its
// completion unanswered. The test decides when to call done and with what result, so it can look
// at the pane while a request is still pending.
struct Hub : FileDropViewControllerDelegate {
  struct Upload {
    // nullopt when only a comment is published.
    std::optional<std::vector<std::string>> paths;
    std::string workspace, comment;
    bool publish;
    Completion done;
  };
  struct Create {
    std::string name;
    std::vector<std::string> paths;
    std::string comment;
    CreateCompletion done;
  };
  std::vector<Upload> uploads;
  std::vector<Create> creations;
  // Answers the pane gets when it asks for its state. Setting them tells the pane nothing; a test
  // must set them before the view loads or call updateState() afterwards.
  bool email = false, loading = false;
  void fileDropViewControllerUploadedFiles(FileDropViewController&, const std::optional<std::vector<std::string>>& p,
                                           const VNTWorkspace& w, const std::string& c, bool publish,
                                           Completion done) override {
    // Keeps the identifier and not the name, since tests use workspaces that share a name.
    uploads.push_back({p, w.identifier, c, publish, std::move(done)});
  }
  void fileDropViewControllerCreatedWorkspaceNamed(FileDropViewController&, const std::string& name,
                                                   const std::vector<std::string>& p, const std::string& c,
                                                   CreateCompletion done) override {
    creations.push_back({name, p, c, std::move(done)});
  }
  void fileDropViewControllerWantsPopUpToggled(FileDropViewController&) override { ++toggles; }
  int toggles = 0;
  bool fileDropViewControllerEmailNeedsConfirmation() override { return email; }
  bool fileDropViewControllerLoading() override { return loading; }
};

// A loaded pane with its delegate and fakes. The members' order matters: the pane is built from
// env, and it is destroyed first, while the hub and the environment it refers to are still alive.
struct Pane {
  AppTestEnvironment env;
  Hub hub;
  FileDropViewController pane{env.env};
  Pane() {
    env.env.defaults->setBool(VNTUserDefaultsKeyShowNotifications, true);
    pane.setServices(env.env.notifications, env.sdk, env.workspace);
    // Set before view(), because loading the view already asks the delegate for the state.
    pane.delegate = &hub;
    pane.view();
  }
  std::vector<std::string> items() {
    std::vector<std::string> out;
    for (int i = 0; i < pane.workspacePopUp()->count(); ++i) out.push_back(pane.workspacePopUp()->itemText(i).toStdString());
    return out;
  }
  // Every running animation at its last step.
  void settle() {
    // Loops over a copy of the list, so a group that starts or drops another while finishing
    // cannot upset the iteration. Groups started during the loop are left running.
    for (auto* group : std::vector(env.platform.animationGroups))
      if (group->running) group->finish();
  }
  std::vector<std::string> notices() const {
    std::vector<std::string> out;
    // Title and text joined into one string, so that a test can compare all notices, in order,
    // with a plain list.
    for (const auto& n : env.center->scheduled) out.push_back(n->title + " | " + n->informativeText);
    return out;
  }
};

using WorkspaceRef = std::shared_ptr<VNTWorkspace>;
WorkspaceRef ws(const char* id, const char* name) { return std::make_shared<VNTWorkspace>(id, name); }
// Shared by the tests below, so no test may change them. Where a case needs another name or a
// workspace of its own, it makes a new one.
const WorkspaceRef a = ws("wa", "Alpha"), b = ws("wb", "Beta"), c = ws("wc", "Gamma"), d = ws("wd", "Delta");

}  // namespace

// The create item comes after the workspaces, so with an empty list it is item 0 and the pane
// stays in create mode. As soon as a list has a workspace, an untouched pane moves to the first
// one and to publish mode.
TEST(FileDropViewControllerTest, PopUpListsWorkspacesThenCreate) {
  struct Case {
    std::vector<WorkspaceRef> list;
    std::vector<std::string> items;
    bool creating;
  } cases[] = {{{}, {"-- Create Workspace --"}, true},
               {{a}, {"Alpha", "-- Create Workspace --"}, false},
               {{a, b, c}, {"Alpha", "Beta", "Gamma", "-- Create Workspace --"}, false}};
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.list.size());
    Pane p;
    EXPECT_TRUE(p.pane.creatingWorkspace());
    p.pane.updateWorkspaces(cs.list);
    EXPECT_EQ(p.items(), cs.items);
    EXPECT_EQ(p.pane.selectedItem(), 0);
    EXPECT_EQ(p.pane.creatingWorkspace(), cs.creating);
    // The controls change places in an animation, so what shows is read only after it has ended.
    p.settle();
    // isVisibleTo the pane's view, because the view itself is never shown here and isVisible()
    // would be false for each control.
    EXPECT_EQ(p.pane.newWorkspaceNameField()->isVisibleTo(p.pane.view()), cs.creating);
    EXPECT_EQ(p.pane.commentView()->isVisibleTo(p.pane.view()), !cs.creating);
    EXPECT_EQ(p.pane.actionButton()->defaultImage().toImage(),
              vnt_imageNamed(cs.creating ? "file_drop_create_inactive" : "file_drop_publish_inactive").toImage());
  }
}

// Gamma is chosen at index 2, then the list changes under it. It is found again at 3 in the longer
// list and at 0 in the reordered one; when it is gone, the choice falls back to the first
// workspace and not to create mode.
TEST(FileDropViewControllerTest, ChoiceFollowsTheWorkspaceNotTheIndex) {
  struct Case {
    const char* name;
    std::vector<WorkspaceRef> next;
    int item;
    bool creating;
  } cases[] = {{"longer", {d, a, b, c}, 3, false},
               {"shorter, chosen gone", {a, b}, 0, false},
               {"reordered", {c, a, b}, 0, false}};
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.name);
    Pane p;
    p.pane.updateWorkspaces({a, b, c});
    p.pane.workspaceSelectionChanged(2);  // Gamma
    p.pane.updateWorkspaces(cs.next);
    EXPECT_EQ(p.pane.selectedItem(), cs.item);
    EXPECT_EQ(p.pane.creatingWorkspace(), cs.creating);
    // A comment is needed, as the pane sends nothing when it has neither files nor words.
    p.pane.commentView()->setPlainText("hi");
    p.pane.buttonClicked();
    ASSERT_EQ(p.hub.uploads.size(), 1u);
    EXPECT_EQ(p.hub.uploads[0].workspace, cs.next[cs.item]->identifier);
  }
  // The create item stays chosen across lists.
  Pane p;
  // With two workspaces the create item is index 2, and with three it is index 3. Keeping the
  // index would have switched the pane to Gamma.
  p.pane.updateWorkspaces({a, b});
  p.pane.workspaceSelectionChanged(2);
  EXPECT_TRUE(p.pane.creatingWorkspace());
  p.pane.updateWorkspaces({b, a, c});
  EXPECT_EQ(p.pane.selectedItem(), 3);
  EXPECT_TRUE(p.pane.creatingWorkspace());
}

TEST(FileDropViewControllerTest, CellDropInCreateModeSelectsThatWorkspace) {
  Pane p;
  p.pane.updateWorkspaces({a, b});
  p.pane.workspaceSelectionChanged(2);
  ASSERT_TRUE(p.pane.creatingWorkspace());
  // A known name with an unknown identifier must change nothing; otherwise files could go to a
  // different workspace of the same name.
  p.pane.selectWorkspace(VNTWorkspace("unknown", "Beta"));
  EXPECT_TRUE(p.pane.creatingWorkspace());
  p.pane.selectWorkspace(VNTWorkspace("wb", "renamed"));  // by identifier, whatever its name
  EXPECT_EQ(p.pane.selectedItem(), 1);
  EXPECT_FALSE(p.pane.creatingWorkspace());
}

// Takes the pane through three publishes: with nothing to send no request is made, a comment alone
// goes out without paths, and a file goes out without a comment.
TEST(FileDropViewControllerTest, PublishNothingCommentAloneAndFiles) {
  Pane p;
  p.pane.updateWorkspaces({a, b});
  p.pane.buttonClicked();
  EXPECT_TRUE(p.hub.uploads.empty());
  p.pane.commentView()->setPlainText("just words");
  p.pane.buttonClicked();
  ASSERT_EQ(p.hub.uploads.size(), 1u);
  EXPECT_EQ(p.hub.uploads[0].paths, std::nullopt);
  EXPECT_EQ(p.hub.uploads[0].comment, "just words");
  EXPECT_TRUE(p.hub.uploads[0].publish);
  // Locked from the click until the completion runs, so a second click cannot send the same thing
  // twice and the workspace cannot change meanwhile.
  EXPECT_FALSE(p.pane.actionButton()->isEnabled());
  EXPECT_FALSE(p.pane.workspacePopUp()->isEnabled());
  // No error means success: the controls are unlocked and the sent comment is cleared.
  p.hub.uploads[0].done(std::nullopt);
  EXPECT_TRUE(p.pane.actionButton()->isEnabled());
  EXPECT_TRUE(p.pane.commentView()->toPlainText().isEmpty());

  const std::string file = p.env.dir.write("take.wav", "12345");
  p.pane.updateFiles({file});
  p.pane.buttonClicked();
  ASSERT_EQ(p.hub.uploads.size(), 2u);
  EXPECT_EQ(p.hub.uploads[1].paths, std::vector<std::string>{file});
  EXPECT_EQ(p.hub.uploads[1].workspace, "wa");
}

// The title depends on the error's domain and not on its code. Both errors have code 23, but the
// framework's keeps its own title and detail, while the other gets a title naming the workspace,
// with its message below.
TEST(FileDropViewControllerTest, PublishErrorsBecomeNotices) {
  Pane p;
  p.pane.updateWorkspaces({a});
  p.pane.updateFiles({p.env.dir.write("x.wav", "1")});
  VNTError missing{Platform::VNTFrameworkErrorDomain, 23, "File not found", "Unable to locate the file: y.wav"};
  VNTError other{"VNTWebErrorDomain", 23, "Server busy"};
  p.pane.buttonClicked();
  p.hub.uploads.back().done(missing);
  // This second click sends a request only because the failed one left the files in place.
  p.pane.buttonClicked();
  p.hub.uploads.back().done(other);
  EXPECT_EQ(p.notices(), (std::vector<std::string>{"File not found | Unable to locate the file: y.wav",
                                                   "Error publishing to \"Alpha\" | Server busy"}));
  EXPECT_TRUE(p.pane.filesToUpload().has_value());  // kept for another try
}

// A name of spaces alone counts as empty: no request is made, the field is cleared and takes the
// error colour until editing begins, and the button stays usable.
TEST(FileDropViewControllerTest, CreateRefusesBlankNamesAndTrimsOthers) {
  Pane p;
  p.pane.updateWorkspaces({});
  p.pane.newWorkspaceNameField()->setText("   ");
  p.pane.buttonClicked();
  EXPECT_TRUE(p.hub.creations.empty());
  EXPECT_TRUE(p.pane.newWorkspaceNameField()->text().isEmpty());
  EXPECT_EQ(p.pane.newWorkspaceNameField()->palette().color(QPalette::Base), AppFlavor::errorColor());
  EXPECT_TRUE(p.pane.actionButton()->isEnabled());
  p.pane.controlTextDidBeginEditing();
  EXPECT_EQ(p.pane.newWorkspaceNameField()->palette().color(QPalette::Base), QColor(Qt::white));

  p.pane.newWorkspaceNameField()->setText("  New Band \n");
  p.pane.buttonClicked();
  ASSERT_EQ(p.hub.creations.size(), 1u);
  EXPECT_EQ(p.hub.creations[0].name, "New Band");
  p.hub.creations[0].done(nullptr, VNTError{"X", 1, "Name taken"});
  // The request carries the trimmed name, but the notice quotes the field's text as typed, with
  // its spaces and line break.
  EXPECT_EQ(p.notices(), std::vector<std::string>{"Error creating workspace \"  New Band \n\" | Name taken"});
}

// The answer to a creation and the list holding the new workspace may arrive in either order, and
// both must end with the new one chosen. The older workspace has the same name on purpose, so a
// match by name would pick index 0.
TEST(FileDropViewControllerTest, CreateWithFilesKeepsThemAndChoosesTheNewWorkspace) {
  for (bool listFirst : {true, false}) {
    SCOPED_TRACE(listFirst);
    Pane p;
    const WorkspaceRef older = ws("old", "Band"), made = ws("new", "Band");
    p.pane.updateWorkspaces({older});
    p.pane.workspaceSelectionChanged(1);
    const std::string file = p.env.dir.write("take.wav", "1");
    p.pane.updateFiles({file});
    p.pane.commentView()->setPlainText("first take");
    p.pane.newWorkspaceNameField()->setText(" Band ");
    p.pane.buttonClicked();
    ASSERT_EQ(p.hub.creations.size(), 1u);
    EXPECT_EQ(p.hub.creations[0].paths, std::vector<std::string>{file});
    if (listFirst) p.pane.updateWorkspaces({older, made});
    p.hub.creations[0].done(made, std::nullopt);
    if (!listFirst) p.pane.updateWorkspaces({older, made});
    EXPECT_EQ(p.pane.selectedItem(), 1);  // the new one, not the older of the same name
    EXPECT_FALSE(p.pane.creatingWorkspace());
    // The files and the comment stay in the pane for the publish that follows; only the name field
    // is emptied.
    EXPECT_EQ(p.pane.filesToUpload(), std::vector<std::string>{file});
    EXPECT_EQ(p.pane.commentView()->toPlainText(), "first take");
    EXPECT_TRUE(p.pane.newWorkspaceNameField()->text().isEmpty());
  }
}

// The SDK may answer a creation before any list holds the new workspace, or
// a list begun before the creation may come in between: Publish goes to the
// new workspace all along, and the list that brings it keeps it chosen.
TEST(FileDropViewControllerTest, ANewWorkspaceNotListedYetStaysTheOnePublishedTo) {
  const WorkspaceRef made = ws("new", "Choir");
  struct Case {
    const char* name;
    std::vector<std::vector<WorkspaceRef>> lists;  // pushed after the answer, in order
    std::vector<std::string> items;                // at the end
    int item;
  } cases[] = {
      {"no list yet", {}, {"Alpha", "Beta", "Choir", kCreateWorkspaceItem}, 2},
      {"listed first", {{made, a, b}}, {"Choir", "Alpha", "Beta", kCreateWorkspaceItem}, 0},
      {"an older list, then it", {{b, a}, {b, made, a}}, {"Beta", "Choir", "Alpha", kCreateWorkspaceItem}, 1},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Pane p;
    p.pane.updateWorkspaces({a, b});
    p.pane.workspaceSelectionChanged(2);
    const std::string file = p.env.dir.write("take.wav", "1");
    p.pane.updateFiles({file});
    p.pane.newWorkspaceNameField()->setText("Choir");
    p.pane.buttonClicked();
    ASSERT_EQ(p.hub.creations.size(), 1u);
    // The answer adds Choir after the listed workspaces and before the create item, giving Alpha,
    // Beta, Choir, and chooses it at index 2.
    p.hub.creations[0].done(made, std::nullopt);
    for (const auto& list : tc.lists) {
      // Checked before each list, so also after one that lacks Choir. In the last case the list of
      // Beta and Alpha must leave it chosen; the next list then brings it at index 1, and it must
      // not appear twice.
      EXPECT_EQ(p.pane.workspacePopUp()->currentText().toStdString(), "Choir");
      p.pane.updateWorkspaces(list);
    }
    EXPECT_EQ(p.items(), tc.items);
    EXPECT_EQ(p.pane.selectedItem(), tc.item);
    EXPECT_FALSE(p.pane.creatingWorkspace());
    p.pane.buttonClicked();
    ASSERT_EQ(p.hub.uploads.size(), 1u);
    EXPECT_EQ(p.hub.uploads[0].workspace, "new");
    EXPECT_EQ(p.hub.uploads[0].paths, std::vector<std::string>{file});
  }
}

// A created workspace that no list has brought yet is held by the pane alone, so a new list would
// not remove it. forgetCreatedWorkspace() drops it, and with nothing else listed the pane returns
// to create mode.
TEST(FileDropViewControllerTest, ANewWorkspaceNotListedIsForgottenWithItsSession) {
  Pane p;
  p.pane.updateWorkspaces({});
  p.pane.newWorkspaceNameField()->setText("Choir");
  p.pane.buttonClicked();
  ASSERT_EQ(p.hub.creations.size(), 1u);
  p.hub.creations[0].done(ws("new", "Choir"), std::nullopt);
  EXPECT_EQ(p.items(), (std::vector<std::string>{"Choir", kCreateWorkspaceItem}));
  EXPECT_FALSE(p.pane.creatingWorkspace());
  p.pane.forgetCreatedWorkspace();
  EXPECT_EQ(p.items(), std::vector<std::string>{kCreateWorkspaceItem});
  EXPECT_TRUE(p.pane.creatingWorkspace());
  // A chosen one that is listed is not the pane's to forget.
  p.pane.updateWorkspaces({a, b});
  p.pane.workspaceSelectionChanged(1);
  p.pane.forgetCreatedWorkspace();
  EXPECT_EQ(p.pane.selectedItem(), 1);
}

// One file shows its name without the extension and its rounded size (1500 bytes is "2 KB"), a
// folder shows no size, and several files show their names and a count. The cases share one pane,
// so the last also checks that clearing the files empties the labels.
TEST(FileDropViewControllerTest, SummaryOfFileFolderAndTwoFiles) {
  Pane p;
  FileInfoViewController& info = p.pane.fileInfoViewController();
  const std::string file = p.env.dir.write("Mix final.wav", std::string(1500, 'x'));
  const std::string other = p.env.dir.write("notes.txt", "x");
  const std::string folder = (p.env.dir.path() / "Stems").string();
  std::filesystem::create_directories(folder);
  struct Case {
    std::optional<std::vector<std::string>> paths;
    const char* name;
    const char* size;
    bool shown;
  } cases[] = {{std::vector{file}, "Mix final", "2 KB", true},
               {std::vector{folder}, "Stems", "", true},
               {std::vector{file, other}, "Mix final, notes", "2 files", true},
               {std::nullopt, "", "", false}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    p.pane.setFilesToUpload(tc.paths);
    EXPECT_EQ(info.nameLabel()->text(), tc.name);
    EXPECT_EQ(info.sizeLabel()->text(), tc.size);
    p.settle();
    EXPECT_EQ(!p.pane.fileInfoViewController().view()->parentWidget()->isHidden(), tc.shown);
    // The add button makes room for the summary: it sits at 20 with files and drops to 44 without.
    EXPECT_EQ(p.pane.addFileButton()->y(), tc.shown ? 20 : 44);
  }
}

// A file may be called anything: a name that looks like markup is drawn as
// its characters (<br> as markup would draw nothing).
TEST(FileDropViewControllerTest, AFileNameThatLooksLikeMarkupIsDrawnAsText) {
  Pane p;
  FileInfoViewController& info = p.pane.fileInfoViewController();
  p.pane.setFilesToUpload(std::vector<std::string>{p.env.dir.write("<br>.wav", "x").string()});
  p.settle();
  QLabel* name = info.nameLabel();
  // Given a minimum size, so that an empty picture can only come from the text and not from a
  // label too small to draw in.
  name->resize(std::max(name->width(), 100), std::max(name->height(), 20));
  EXPECT_GT(VantrelTest::darkPixels(name->grab().toImage()), 20) << "nothing drawn: the name was read as markup";
}

// State 1 is an unconfirmed email, 2 is loading and 0 is neither. The second case sets both flags:
// the email wins, and only that state offers the resend button.
TEST(FileDropViewControllerTest, StatesShowTheirNotice) {
  Pane p;
  struct Case {
    bool email, loading;
    int64_t state;
    const char* image;
  } cases[] = {{false, true, 2, "file_drop_loading.pdf"},
               {true, true, 1, "file_drop_needs_confirm.pdf"},
               {false, false, 0, nullptr}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.state);
    p.hub.email = tc.email;
    p.hub.loading = tc.loading;
    p.pane.updateState();
    EXPECT_EQ(p.pane.state(), tc.state);
    EXPECT_EQ(p.pane.emailConfirmView()->isVisibleTo(p.pane.view()), tc.image != nullptr);
    EXPECT_EQ(p.pane.resendConfirmButton()->isVisibleTo(p.pane.view()), tc.state == 1);
  }
}

// The pane shows the hub's state from its first look, before any push.
TEST(FileDropViewControllerTest, TheStateIsAskedForWhenTheViewLoads) {
  struct Case {
    bool email, loading;
    int64_t state;
  } cases[] = {{false, true, 2}, {true, false, 1}, {false, false, 0}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.state);
    // Built by hand instead of with Pane, whose constructor loads the view before a test could set
    // the hub's flags.
    AppTestEnvironment env;
    Hub hub;
    hub.email = tc.email;
    hub.loading = tc.loading;
    FileDropViewController pane(env.env);
    pane.delegate = &hub;
    pane.view();
    EXPECT_EQ(pane.state(), tc.state);
    EXPECT_EQ(pane.emailConfirmView()->isVisibleTo(pane.view()), tc.state != 0);
    EXPECT_EQ(pane.resendConfirmButton()->isVisibleTo(pane.view()), tc.state == 1);
    if (tc.state == 2) {
      EXPECT_EQ(pane.emailConfirmView()->pixmap().toImage(), vnt_imageNamed("file_drop_loading.pdf").toImage());
    }
  }
}

// The pop-up is toggled once when the panel opens and once when it is answered, a cancelled panel
// included; without the second toggle it would not come back. The cancelled round goes first,
// while the pane has no files yet.
TEST(FileDropViewControllerTest, OpenPanelChoosesFilesBetweenTwoToggles) {
  Pane p;
  for (bool chosen : {false, true}) {
    SCOPED_TRACE(chosen);
    p.hub.toggles = 0;
    p.pane.addFile();
    ASSERT_NE(p.env.platform.openPanel, nullptr);
    EXPECT_EQ(p.env.platform.openPanel->title, "Choose a file to add to a workspace");
    EXPECT_EQ(p.hub.toggles, 1);
    const std::string file = p.env.dir.write("a.wav", "1").string();
    // nullopt stands for a cancelled panel.
    p.env.platform.openPanel->choose(chosen ? std::optional(std::vector{file}) : std::nullopt);
    EXPECT_EQ(p.hub.toggles, 2);
    EXPECT_EQ(p.pane.filesToUpload().has_value(), chosen);
  }
}

// Each change of mode or files slides the controls in one group, and the
// layout at its end is the mode's: the places, what shows, at full opacity.
TEST(FileDropViewControllerTest, LayoutsAfterAnimating) {
  Pane p;
  // A reference, so groups started by later changes are seen through it.
  auto& groups = p.env.platform.animationGroups;
  QWidget* info = p.pane.fileInfoViewController().view()->parentWidget();
  struct Case {
    const char* what;
    std::function<void()> change;
    int durationMs;
    int popUpTop, buttonBottom, addFileTop;
    bool nameShown, commentShown, infoShown;
  };
  const std::string file = p.env.dir.write("a.wav", "1").string();
  // The cases run on one pane and each starts from the layout the one before left. So "back to a
  // workspace" still expects the add button at 20 and the summary shown, because the files chosen
  // earlier remain. A change of mode takes 1000 ms and a change of files 1500.
  const Case cases[] = {
      {"a list: publish mode", [&] { p.pane.updateWorkspaces({a, b}); }, 1000, 207, 436 - 25, 44, false, true, false},
      {"the create item", [&] { p.pane.workspaceSelectionChanged(2); }, 1000, 198, 436 - 168, 44, true, false, false},
      {"files", [&] { p.pane.setFilesToUpload(std::vector{file}); }, 1500, 198, 436 - 168, 20, true, false, true},
      {"back to a workspace", [&] { p.pane.workspaceSelectionChanged(0); }, 1000, 207, 436 - 25, 20, false, true, true},
      {"no files", [&] { p.pane.setFilesToUpload(std::nullopt); }, 1500, 207, 436 - 25, 44, false, true, false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.what);
    tc.change();
    ASSERT_FALSE(groups.empty());
    Platform::RecordingAnimationGroup* group = groups.back();
    EXPECT_TRUE(group->running);
    EXPECT_EQ(group->duration.count(), tc.durationMs);
    // Positions hold only after the last step; before it the controls are still on their way.
    group->finish();
    EXPECT_EQ(p.pane.workspacePopUp()->y(), tc.popUpTop);
    // QRect::bottom() is the last row inside the rectangle, top + height - 1, so 1 is added to get
    // the edge itself.
    EXPECT_EQ(p.pane.actionButton()->geometry().bottom() + 1, tc.buttonBottom);
    EXPECT_EQ(p.pane.addFileButton()->y(), tc.addFileTop);
    EXPECT_EQ(p.pane.newWorkspaceNameField()->isVisibleTo(p.pane.view()), tc.nameShown);
    EXPECT_EQ(p.pane.commentView()->isVisibleTo(p.pane.view()), tc.commentShown);
    EXPECT_EQ(info->isVisibleTo(p.pane.view()), tc.infoShown);
    // Both are checked even when hidden: one left faded at the end of an animation would be faint
    // the next time it is shown.
    for (QWidget* w : {static_cast<QWidget*>(p.pane.commentView()), info})
      EXPECT_EQ(Platform::widgetOpacity(w), 1.0);
  }
  // The same mode again moves nothing.
  const size_t made = groups.size();
  // The last cases left the pane on a workspace, so publish mode is already set and no new group
  // may start.
  p.pane.setCreatingWorkspace(false);
  EXPECT_EQ(groups.size(), made);
}
