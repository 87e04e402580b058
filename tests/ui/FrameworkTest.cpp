// The user-interface framework on Qt's offscreen platform: the canvas's pixel rules, dropped
// files as WM_DROPFILES, window procedures, the app-bar registry, the topmost tool window,
// the popup menu on a right click, the default button's Enter, and the question box with the
// busy pointer.
#include "UiTestSupport.h"

#include "platform/Dialogs.h"
#include "platform/DragDrop.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDropEvent>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr ui::TColor kBlack = 0x000000;
// TColor keeps red in the low byte, so 0x0000FF comes out as the ARGB pixel 0xFFFF0000, which the
// legend draws as 'r'.
constexpr ui::TColor kRed = 0x0000FF;
// Each fully opaque ARGB colour maps to one character, so a drawn image reads as rows of '.', '#'
// and 'r' in the expected strings.
const std::map<QRgb, char> kLegend = {{0xFFFFFFFF, '.'}, {0xFF000000, '#'}, {0xFFFF0000, 'r'}};

// Each case draws the same rectangle with a different pen and brush and compares the whole 6 by 5
// picture, so any stray pixel outside the shape also fails.
TEST(Canvas, RectangleOutlinesWithThePenAndFillsWithTheBrushRightAndBottomExclusive) {
    struct Case {
        const char* name;
        ui::TPenStyle pen;
        ui::TBrushStyle brush;
        const char* expected;
    } cases[] = {
        {"pen and brush", ui::TPenStyle::psSolid, ui::TBrushStyle::bsSolid,
         "......\n.####.\n.#rr#.\n.####.\n......\n"},
        {"hollow brush", ui::TPenStyle::psSolid, ui::TBrushStyle::bsClear,
         "......\n.####.\n.#..#.\n.####.\n......\n"},
        // Without a pen the system fills one pixel less to the right and bottom.
        {"no pen", ui::TPenStyle::psClear, ui::TBrushStyle::bsSolid,
         "......\n.rrr..\n.rrr..\n......\n......\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage image = DrawOnImage(6, 5, [&](ui::TCanvas& canvas, ui::HDC) {
            canvas.Pen.Color = kBlack;
            canvas.Pen.Style = c.pen;
            canvas.Brush.Color = kRed;
            canvas.Brush.Style = c.brush;
            // The right and bottom edges are exclusive, so the outline covers x 1 to 4 and y 1 to
            // 3, and the brush fills only the interior at x 2 to 3 on row 2.
            canvas.Rectangle(1, 1, 5, 4);
        });
        EXPECT_EQ(PixelMap(image, kLegend), c.expected);
    }
}

// The focus rectangle is drawn by inversion, so drawing it a second time must bring back the plain
// white image.
TEST(Canvas, FocusRectInvertsEveryOtherOutlinePixelAndTakesItselfAway) {
    const ui::TRect r{0, 0, 6, 5};
    const QImage once = DrawOnImage(6, 5, [&](ui::TCanvas& c, ui::HDC) { c.DrawFocusRect(r); });
    // Only outline pixels where x plus y is even are inverted: (0,0), (2,0) and (4,0) on top,
    // (5,1) and (5,3) on the right, (0,2) on the left, and x 0, 2 and 4 on the bottom row y 4.
    EXPECT_EQ(PixelMap(once, kLegend), "#.#.#.\n.....#\n#.....\n.....#\n#.#.#.\n");
    const QImage twice = DrawOnImage(6, 5, [&](ui::TCanvas& c, ui::HDC) {
        c.DrawFocusRect(r);
        c.DrawFocusRect(r);
    });
    EXPECT_EQ(PixelMap(twice, kLegend), "......\n......\n......\n......\n......\n");
}

// The box of the pixels that are not white.
QRect InkBox(const QImage& image) {
    // The box starts null, and uniting it with each one-pixel rectangle grows it to cover every
    // pixel that counts as ink.
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) | 0xFF000000u) != 0xFFFFFFFFu) box |= QRect(x, y, 1, 1);
    return box;
}

TEST(Canvas, DrawTextCentresOneLineAndUnderlinesTheAcceleratorOnly) {
    // Centred horizontally and vertically on one line, "OK" in a 60 by 30 rectangle should have
    // its ink centred near (30, 15); the tolerances allow for font metrics.
    constexpr uint32_t kFormat = ui::DT_CENTER | ui::DT_VCENTER | ui::DT_SINGLELINE;
    auto draw = [&](const std::string& text) {
        return DrawOnImage(60, 30, [&](ui::TCanvas& c, ui::HDC) {
            c.Brush.Style = ui::TBrushStyle::bsClear;
            c.Font.Color = kBlack;
            ui::TRect r{0, 0, 60, 30};
            c.DrawText(text, r, kFormat);
        });
    };
    const QRect plain = InkBox(draw("OK"));
    ASSERT_FALSE(plain.isEmpty());
    EXPECT_NEAR(plain.center().x(), 30, 2);
    EXPECT_NEAR(plain.center().y(), 15, 3);
    // A doubled ampersand draws one visible '&', so its ink is wider than "OK" alone.
    EXPECT_EQ(InkBox(draw("O&&K")).width() > plain.width(), true) << "&& is a plain &";
    const QImage marked = draw("&OK");
    const QImage unmarked = draw("OK");
    int extra = 0;
    // The accelerator marker must add pixels, and every pixel that differs from the unmarked text
    // must be at or below the letters' bottom row, so the marker adds only an underline.
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 60; ++x)
            if (marked.pixel(x, y) != unmarked.pixel(x, y)) {
                ++extra;
                EXPECT_GE(y, plain.bottom()) << "the underline lies under the letters";
            }
    EXPECT_GT(extra, 0);
}

// A form whose WM_DROPFILES handler records the names the way the shell reads them.
class DropForm : public ui::TForm {
public:
    // The label covers the whole 32 by 32 client area, so a drop anywhere on the form lands on the
    // label first.
    DropForm() {
        SetBorderStyle(ui::TFormBorderStyle::bsToolWindow);
        SetClientWidth(32);
        SetClientHeight(32);
        label = std::make_unique<ui::TLabel>(this);
        label->SetBounds(0, 0, 32, 32);
        SetMessageHandler(ui::WM_DROPFILES, [this](ui::TMessage& m) {
            auto drop = reinterpret_cast<platform::HDROP>(m.WParam);
            std::vector<std::string> names;
            // Asking for index 0xFFFFFFFF with no buffer returns the number of names in the drop
            // instead of copying one.
            const uint32_t count = platform::DragQueryFileA(drop, 0xFFFFFFFFu, nullptr, 0);
            for (uint32_t i = 0; i < count; ++i) {
                char buffer[256];
                // The 256-byte buffer leaves room for 255 characters and the terminator, which is
                // why the 300-character name arrives cut to its first 255 characters.
                platform::DragQueryFileA(drop, i, buffer, sizeof buffer);
                names.emplace_back(buffer);
            }
            drops.push_back(names);
            // The handler releases the drop handle itself; the tests check this through the live
            // handle count.
            platform::DragFinish(drop);
        });
    }
    std::unique_ptr<ui::TLabel> label;
    // Each WM_DROPFILES message adds one entry holding the names it carried, so the count of
    // entries is the count of messages.
    std::vector<std::vector<std::string>> drops;
};

// Delivers a real drop of `urls` on `target`, as Qt does: enter, then drop.
bool Drop(QWidget* target, const QList<QUrl>& urls) {
    QMimeData data;
    data.setUrls(urls);
    const QPointF at(5, 5);
    // The enter event goes first because a Qt widget receives the drop only after accepting the
    // enter; the drop's acceptance is then the result.
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    return drop.isAccepted();
}

// The four URLs give three local names in order, with the web address left out, all in a single
// message.
TEST(Drops, AFileDropAnywhereOnTheWindowBecomesOneDropFilesMessageWithTheLocalNames) {
    DropForm form;
    ui::DragAcceptFiles(form.Handle(), true);
    form.Show();
    const long live = platform::LiveDropHandles();
    const std::string longName = "/tmp/" + std::string(300, 'x') + ".bmp";
    // Dropped on the label: the form, which accepts files, receives it.
    EXPECT_TRUE(Drop(ui::NativeWidget(form.label.get()),
                     {QUrl::fromLocalFile("/tmp/a b.gif"), QUrl("https://example.org/x.png"),
                      QUrl::fromLocalFile("/tmp/写真.bmp"),
                      QUrl::fromLocalFile(QString::fromStdString(longName))}));
    ASSERT_EQ(form.drops.size(), 1u);
    EXPECT_EQ(form.drops[0],
              (std::vector<std::string>{"/tmp/a b.gif", "/tmp/写真.bmp", longName.substr(0, 255)}));
    // An unchanged live handle count shows that DragFinish released the one handle this drop
    // created.
    EXPECT_EQ(platform::LiveDropHandles(), live);
    // Nothing but web addresses: not a file drop at all.
    EXPECT_FALSE(Drop(ui::NativeWidget(&form), {QUrl("https://example.org/x.png")}));
    EXPECT_EQ(form.drops.size(), 1u);
}

TEST(Drops, AWindowThatDoesNotAcceptFilesGetsNoneAndAnUnhandledDropIsReleased) {
    DropForm refusing;
    refusing.Show();
    // This form never called DragAcceptFiles, so the drop is refused and its handler never runs.
    EXPECT_FALSE(Drop(ui::NativeWidget(&refusing), {QUrl::fromLocalFile("/tmp/a.gif")}));
    EXPECT_TRUE(refusing.drops.empty());

    ui::TForm plain; // no WM_DROPFILES handler
    ui::DragAcceptFiles(plain.Handle(), true);
    plain.SetClientWidth(20);
    plain.SetClientHeight(20);
    plain.Show();
    const long live = platform::LiveDropHandles();
    // The form accepts files but has no handler, so the drop is still accepted; the unchanged live
    // count that follows shows the framework released the handle nobody finished.
    EXPECT_TRUE(Drop(ui::NativeWidget(&plain), {QUrl::fromLocalFile("/tmp/a.gif")}));
    EXPECT_EQ(platform::LiveDropHandles(), live);
}

// RecordingProc logs every message it sees as "message:wParam:lParam" and returns 7, so the tests
// can tell its answer from the default procedure's 0.
std::vector<std::string> procedureLog;
ui::LRESULT RecordingProc(ui::HWND, uint32_t message, ui::WPARAM wParam, ui::LPARAM lParam) {
    procedureLog.push_back(std::to_string(message) + ":" + std::to_string(wParam) + ":" +
                           std::to_string(lParam));
    return 7;
}

TEST(WindowProcedures, TheApplicationWindowsProcedureCanBeReplacedChainedAndPutBack) {
    procedureLog.clear();
    ui::HWND app = ui::Application->Handle();
    const ui::LONG_PTR original = ui::GetWindowLongA(app, ui::GWL_WNDPROC);
    ASSERT_NE(original, 0);
    // Before any replacement the application window's own procedure answers WM_USER with 0.
    EXPECT_EQ(ui::SendMessageA(app, ui::WM_USER, 1, 2), 0);

    // SetWindowLongA returns the procedure it replaces, so the value must equal the one read
    // above.
    EXPECT_EQ(ui::SetWindowLongA(app, ui::GWL_WNDPROC, ui::ToLongPtr(RecordingProc)), original);
    EXPECT_EQ(ui::SendMessageA(app, ui::WM_USER + 1, 3, -4), 7);
    // Chaining to the saved procedure bypasses RecordingProc, so this call adds nothing to the
    // log.
    EXPECT_EQ(ui::CallWindowProcA(ui::ToWindowProc(original), app, ui::WM_USER, 0, 0), 0);
    // WM_USER is 1024, so WM_USER + 1 is logged as 1025, with the negative lParam kept as -4.
    EXPECT_EQ(procedureLog, (std::vector<std::string>{"1025:3:-4"}));

    ui::SetWindowLongA(app, ui::GWL_WNDPROC, original);
    // With the original procedure back, the log stays at its single entry.
    EXPECT_EQ(ui::SendMessageA(app, ui::WM_USER, 0, 0), 0);
    EXPECT_EQ(procedureLog.size(), 1u);
}

TEST(WindowProcedures, AMessageSentToAFormReachesItsHandlerForThatNumber) {
    // The using-declaration makes SetMessageHandler public in this local form so the test can
    // register a handler.
    struct HandlerForm : ui::TForm {
        using ui::TForm::SetMessageHandler;
    } form;
    form.SetMessageHandler(ui::WM_USER + 5, [](ui::TMessage& m) {
        m.Result = static_cast<ui::LRESULT>(m.WParam) + m.LParam;
    });
    EXPECT_EQ(ui::SendMessageA(form.Handle(), ui::WM_USER + 5, 40, 2), 42);
    // A number with no handler gets the default result 0.
    EXPECT_EQ(ui::SendMessageA(form.Handle(), ui::WM_USER + 6, 40, 2), 0);
}

TEST(AppBars, RegistrationIsOncePerWindowAndNotificationsGoToTheCallbackMessage) {
    procedureLog.clear();
    ui::TForm form;
    ui::SetWindowLongA(form.Handle(), ui::GWL_WNDPROC, ui::ToLongPtr(RecordingProc));
    ui::APPBARDATA data;
    data.hWnd = form.Handle();
    data.uCallbackMessage = 18920;
    EXPECT_EQ(ui::SHAppBarMessage(ui::ABM_NEW, &data), 1u);
    // A second ABM_NEW for a window already registered returns 0, and the registry still holds
    // that window only once.
    EXPECT_EQ(ui::SHAppBarMessage(ui::ABM_NEW, &data), 0u);
    EXPECT_EQ(ui::RegisteredAppBars(), std::vector<ui::HWND>{form.Handle()});
    ui::NotifyAppBars(ui::ABN_WINDOWARRANGE, 1);
    // The notification reaches the window's procedure as the callback message, with the
    // notification code (3 here) in wParam and the argument in lParam.
    EXPECT_EQ(procedureLog, (std::vector<std::string>{"18920:3:1"}));
    EXPECT_EQ(ui::SHAppBarMessage(ui::ABM_REMOVE, &data), 1u);
    // Removing works once; a second ABM_REMOVE for the same window returns 0.
    EXPECT_EQ(ui::SHAppBarMessage(ui::ABM_REMOVE, &data), 0u);
    ui::NotifyAppBars(ui::ABN_WINDOWARRANGE, 0);
    // Once the window is removed, no notification reaches it, so the log keeps its one entry.
    EXPECT_EQ(procedureLog.size(), 1u);
}

TEST(Forms, TopmostMakesAShownToolWindowStayOnTopAndKeepsItShown) {
    ui::TForm form;
    form.SetBorderStyle(ui::TFormBorderStyle::bsToolWindow);
    form.SetBorderIcons(ui::biSystemMenu);
    form.SetClientWidth(32);
    form.SetClientHeight(32);
    form.Show();
    QWidget* widget = ui::NativeWidget(&form);
    ASSERT_NE(widget, nullptr);
    EXPECT_FALSE(widget->windowFlags() & Qt::WindowStaysOnTopHint);
    // SWP_NOSIZE and SWP_NOMOVE make the zero position and size arguments ignored, so only the
    // z-order changes.
    ui::SetWindowPos(form.Handle(), ui::HWND_TOPMOST, 0, 0, 0, 0,
                     ui::SWP_NOSIZE | ui::SWP_NOMOVE | ui::SWP_NOACTIVATE);
    EXPECT_TRUE(form.TopMost());
    EXPECT_TRUE(widget->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(widget->windowType(), Qt::Tool);
    EXPECT_FALSE(widget->windowFlags() & Qt::WindowMinimizeButtonHint);
    // Changing a Qt widget's window flags hides it, so these checks show that the topmost switch
    // puts the window back on screen at its old client size.
    EXPECT_TRUE(widget->isVisible());
    EXPECT_EQ(widget->size(), QSize(32, 32));
}

TEST(Forms, CloseAsksTheCloseQueryThenTheCloseHandler) {
    struct Case {
        bool canClose;
        ui::TCloseAction action;
        bool closes;
    } cases[] = {{true, ui::TCloseAction::caHide, true},
                 {false, ui::TCloseAction::caHide, false},
                 {true, ui::TCloseAction::caNone, false}};
    for (const Case& c : cases) {
        ui::TForm form;
        std::vector<std::string> calls;
        // Both handlers record their calls, so the size of the list shows whether the close
        // handler ran at all.
        form.OnCloseQuery = [&](ui::TObject*, bool& canClose) {
            calls.push_back("query");
            canClose = c.canClose;
        };
        form.OnClose = [&](ui::TObject*, ui::TCloseAction& action) {
            calls.push_back("close");
            action = c.action;
        };
        form.Show();
        form.Close();
        EXPECT_EQ(form.Showing(), !c.closes);
        EXPECT_EQ(ui::NativeWidget(&form)->isVisible(), !c.closes);
        // A refusing close query stops the close before OnClose runs, giving one call; otherwise
        // both run, and caNone then keeps the form shown.
        EXPECT_EQ(calls.size(), c.canClose ? 2u : 1u);
    }
}

// A form with an image that carries a popup menu.
struct MenuForm : ui::TForm {
    MenuForm() {
        SetClientWidth(40);
        SetClientHeight(40);
        image = std::make_unique<ui::TImage>(this);
        image->SetBounds(0, 0, 33, 33);
        item.SetCaption("&Item");
        item.OnClick = [this](ui::TObject*) { ++clicks; };
        menu.Add(&item);
        image->SetPopupMenu(&menu);
    }
    // Members are destroyed in reverse order, so the image goes before the item and the menu it
    // points at.
    ui::TPopupMenu menu;
    ui::TMenuItem item;
    std::unique_ptr<ui::TImage> image;
    int clicks = 0;
};

// A right click as the window system delivers it, through the window.
void RightClick(ui::TForm& form, QPoint at) {
    // The click is sent to the top-level window, so Qt routes it to the child under the point, as
    // a real click would be.
    QTest::mouseClick(ui::NativeWidget(&form)->windowHandle(), Qt::RightButton, {}, at);
    Settle();
}

TEST(PopupMenus, ARightClickOnTheControlOpensItsMenuAndTheChosenItemIsClicked) {
    MenuForm form;
    ASSERT_TRUE(ShowActive(form));
    RightClick(form, QPoint(10, 10));
    QMenu* menu = ui::NativeMenu(&form.menu);
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(QApplication::activePopupWidget(), menu);
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), "&Item");
    // Clicking the centre of the first action's rectangle chooses the item as a user would.
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(menu->actions()[0]).center());
    Settle();
    EXPECT_EQ(form.clicks, 1);
    EXPECT_FALSE(menu->isVisible());

    // Without a menu on the control, the click goes to the form, which has none.
    form.image->SetPopupMenu(nullptr);
    RightClick(form, QPoint(10, 10));
    // At (10,10) the click still lands on the image, which now has no menu, and the form has none
    // either, so no popup opens.
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

// A form with a default button, a second button and a list.
struct DialogForm : ui::TForm {
    DialogForm() {
        SetClientWidth(200);
        SetClientHeight(100);
        ok = std::make_unique<ui::TButton>(this);
        ok->SetBounds(10, 10, 60, 24);
        ok->SetCaption("&OK");
        ok->SetDefault(true);
        // The OK button is first in the tab order, so it takes the focus when the form is shown.
        ok->SetTabOrder(0);
        other = std::make_unique<ui::TButton>(this);
        other->SetBounds(80, 10, 60, 24);
        other->SetCaption("&Cancel");
        other->SetCancel(true);
        other->SetTabOrder(1);
        list = std::make_unique<ui::TListBox>(this);
        list->SetBounds(10, 40, 100, 40);
        list->SetTabOrder(2);
        ok->OnClick = [this](ui::TObject*) { clicks.push_back("ok"); };
        other->OnClick = [this](ui::TObject*) { clicks.push_back("other"); };
    }
    std::unique_ptr<ui::TButton> ok, other;
    std::unique_ptr<ui::TListBox> list;
    std::vector<std::string> clicks;
};

void Key(ui::TForm& form, Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    // Keys go to the window so they reach whichever control has the focus.
    QTest::keyClick(ui::NativeWidget(&form)->windowHandle(), key, mods);
    Settle();
}

TEST(Buttons, EnterClicksTheActiveButtonEscapeTheCancelButtonAltTheAccelerator) {
    DialogForm form;
    ASSERT_TRUE(ShowActive(form));
    Settle();
    // The first control of the tab order has the focus: it is the active button.
    EXPECT_TRUE(form.ok->Focused());
    EXPECT_TRUE(form.ok->Active());
    // Return with the focused default button clicks it.
    Key(form, Qt::Key_Return);
    EXPECT_EQ(form.clicks, (std::vector<std::string>{"ok"}));

    // Focus on the other button: it is the active one, the default is not.
    form.other->SetFocus();
    Settle();
    EXPECT_TRUE(form.other->Active());
    EXPECT_FALSE(form.ok->Active());
    // Key_Enter is the keypad key, which is handled like Return.
    Key(form, Qt::Key_Enter);
    EXPECT_EQ(form.clicks.back(), "other");

    // Focus on a control that is no button: the default button is active again.
    form.list->SetFocus();
    Settle();
    EXPECT_TRUE(form.ok->Active());
    EXPECT_FALSE(form.other->Active());
    Key(form, Qt::Key_Return);
    EXPECT_EQ(form.clicks.back(), "ok");
    // Escape clicks the cancel button even though the list has the focus.
    Key(form, Qt::Key_Escape);
    EXPECT_EQ(form.clicks.back(), "other");
    Key(form, Qt::Key_Return, Qt::ShiftModifier); // not a dialog key
    // The four clicks so far are ok, other, ok, other; Shift+Return must not add a fifth.
    EXPECT_EQ(form.clicks.size(), 4u);

    Key(form, Qt::Key_O, Qt::AltModifier);
    // The accelerator click may come some time after the key is handled, so the check waits up to
    // 2000 ms for it.
    QTRY_COMPARE_WITH_TIMEOUT(form.clicks.size(), 5u, 2000);
    EXPECT_EQ(form.clicks.back(), "ok");
}

TEST(Buttons, TheTabOrderFollowsTabOrderNotCreationOrder) {
    DialogForm form;
    form.list->SetTabOrder(0); // now: list, ok, other
    form.ok->SetTabOrder(1);
    form.other->SetTabOrder(2);
    ASSERT_TRUE(ShowActive(form));
    form.list->SetFocus();
    Settle();
    Key(form, Qt::Key_Tab);
    EXPECT_TRUE(form.ok->Focused());
    Key(form, Qt::Key_Tab);
    EXPECT_TRUE(form.other->Focused());
}

TEST(ListBoxes, LinesAreClearedAndAddedWithTheItemHeight) {
    ui::TForm form;
    ui::TListBox list(&form);
    list.SetBounds(8, 86, 297, 28);
    // The item height set here becomes the height hint of each native item.
    list.SetItemHeight(12);
    list.Items().Add("one");
    list.Items().Add("");
    EXPECT_EQ(list.Items().Count(), 2);
    auto* widget = qobject_cast<QListWidget*>(ui::NativeWidget(&list));
    ASSERT_NE(widget, nullptr);
    ASSERT_EQ(widget->count(), 2);
    EXPECT_EQ(widget->item(1)->text(), "");
    // An empty string stays a line of its own, and each line takes the 12-pixel item height.
    EXPECT_EQ(widget->item(0)->sizeHint().height(), 12);
    list.Items().Clear();
    EXPECT_EQ(list.Items().Count(), 0);
    EXPECT_EQ(widget->count(), 0);
}

// The question box: one button per answer, in order, the first the default (Enter), the last
// what Escape answers; while it waits, the busy pointer gives way to the ordinary one.
TEST(Boxes, TheQuestionOffersItsAnswersInOrderAndEscapeGivesTheLast) {
    struct Step {
        const char* what;
        std::function<void(QMessageBox*)> act;
        int answer;
    } steps[] = {
        {"Enter", [](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Return); }, 0},
        {"Escape", [](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); }, 3},
        {"a click on the second",
         [](QMessageBox* box) {
             // Buttons are found by their shown text, which keeps the ampersand.
             for (QAbstractButton* button : box->buttons())
                 if (button->text() == "Yes to &all") button->click();
         },
         1},
    };
    // The busy pointer is set before the loop so each question can be checked for replacing it
    // with the arrow and putting it back afterwards.
    ui::Screen->SetCursor(ui::crHourGlass);
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        std::vector<std::string> buttons;
        std::string text, title;
        // BlankCursor is the starting value, so if the callback never saw an override pointer the
        // arrow check fails.
        Qt::CursorShape pointer = Qt::BlankCursor;
        // AskQuestion blocks in the box's own event loop, so this zero-delay timer runs inside
        // that loop, while the box is the active modal widget.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr) return;
            text = box->text().toStdString();
            title = box->windowTitle().toStdString();
            QList<QAbstractButton*> shown = box->buttons();
            // The buttons are sorted by their screen x, so the list gives the order in which they
            // appear left to right.
            std::sort(shown.begin(), shown.end(), [](QAbstractButton* a, QAbstractButton* b) {
                return a->mapToGlobal(QPoint()).x() < b->mapToGlobal(QPoint()).x();
            });
            for (QAbstractButton* button : shown)
                buttons.push_back(button->text().toStdString());
            if (QApplication::overrideCursor() != nullptr)
                pointer = QApplication::overrideCursor()->shape();
            step.act(box);
        });
        // The result is the index of the chosen answer: Enter gives 0 through the default first
        // button, Escape gives 3 for the last, and a click on "Yes to &all" gives 1.
        EXPECT_EQ(platform::AskQuestion("a.png exists: replace it?",
                                        {"&Yes", "Yes to &all", "&No", "Cancel"}),
                  step.answer);
        EXPECT_EQ(text, "a.png exists: replace it?");
        EXPECT_EQ(title, ui::Application->Title());
        EXPECT_EQ(buttons, (std::vector<std::string>{"&Yes", "Yes to &all", "&No", "Cancel"}));
        EXPECT_EQ(pointer, Qt::ArrowCursor);
        ASSERT_NE(QApplication::overrideCursor(), nullptr);
        // When the box closes, the busy pointer is back.
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    }
    ui::Screen->SetCursor(ui::crDefault);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST(Shell, OpenGoesToTheDesktopHandlerOnlyForTheOpenVerb) {
    std::vector<std::string> opened;
    // The hook receives every target handed to the desktop, and the old hook is kept so it can be
    // restored at the end.
    const ui::TShellOpenHook previous = ui::SetShellOpenHook([&](const std::string& target) {
        opened.push_back(target);
        return true;
    });
    // Results above 32 mean success and results of 32 or less mean failure; the verb "OPEN" in
    // upper case is still taken as the open verb.
    EXPECT_GT(ui::ShellExecuteA(nullptr, "OPEN", "https://pelloria.example/", "", "", ui::SW_SHOW),
              32);
    // Any verb other than open fails without reaching the hook.
    EXPECT_LE(ui::ShellExecuteA(nullptr, "print", "a.txt", "", "", ui::SW_SHOW), 32);
    // An empty target fails even with the open verb, so the hook saw only the one address.
    EXPECT_LE(ui::ShellExecuteA(nullptr, "OPEN", "", "", "", ui::SW_SHOW), 32);
    EXPECT_EQ(opened, std::vector<std::string>{"https://pelloria.example/"});
    // Restoring the previous hook keeps this test's lambda, which refers to a local vector, from
    // outliving it.
    ui::SetShellOpenHook(previous);
}

} // namespace
