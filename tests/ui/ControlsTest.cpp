// The shell's own controls on Qt's offscreen platform: TSimpleButton's drawing in each of
// its looks, checked pixel by pixel where its edges, frames, face and caption belong, and its
// double click; TURLLabel's colour states, its opening on a press, its hand cursor; and the
// compiled-in resources.
#include "UiTestSupport.h"

#include "app/Resources.h"
#include "app/SimpleBt.h"
#include "app/URLLabel.h"

#include <QApplication>
#include <QBitmap>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Expected colours go through the same Rgb conversion of the system colours that the drawn pixels
// are compared against.
const QRgb kLight = Rgb(clBtnHighlight);
const QRgb kDark = Rgb(clBtnShadow);
const QRgb kFace = Rgb(clBtnFace);
constexpr QRgb kBackground = 0xFF123456; // what drawing leaves untouched

struct ButtonHost : ui::TForm {
    // A 75 by 25 button, so its middle is (37, 12) and its inner corners are (1, 1) and (73, 23);
    // the caption carries an ampersand accelerator.
    ButtonHost() {
        SetClientWidth(100);
        SetClientHeight(40);
        ui::TFont font;
        font.Height = 12;
        font.Color = clWindowText;
        SetFont(font);
        button = std::make_unique<TSimpleButton>(this);
        button->SetBounds(0, 0, 75, 25);
        button->SetCaption("おっけい(&O)");
    }
    std::unique_ptr<TSimpleButton> button;
};

// The button drawn for a draw-item request with `state`.
QImage DrawButton(TSimpleButton& button, uint32_t state) {
    // Renders through the same draw-item request the native widget uses when it paints, onto an
    // image first filled with kBackground.
    return DrawOnImage(
        button.Width(), button.Height(),
        [&](ui::TCanvas&, ui::HDC dc) {
            ui::DRAWITEMSTRUCT item;
            item.itemState = state;
            item.hDC = dc;
            item.rcItem = ui::RECT{0, 0, button.Width(), button.Height()};
            // The item's address travels as the LPARAM, so the structure must outlive the Perform
            // call, which it does as a local of the lambda.
            button.Perform(ui::CN_DRAWITEM, 0, reinterpret_cast<ui::LPARAM>(&item));
        },
        kBackground);
}

QRgb At(const QImage& image, int x, int y) {
    // Forces the alpha byte to 0xFF so pixels compare equal to the opaque QRgb constants whatever
    // alpha the image holds.
    return image.pixel(x, y) | 0xFF000000u;
}

// The one-pixel edge of the box [l, r) × [t, b): `topLeft` along the top and left lines,
// `bottomRight` along the right and bottom lines (which own the two corners they share).
void ExpectEdges(const QImage& image, int l, int t, int r, int b, QRgb topLeft, QRgb bottomRight) {
    // Top and left stop one short of the far corner: for [0, 75) × [0, 25) the top runs over x =
    // 0..73, and (74, 0) is checked as part of the right line.
    for (int x = l; x < r - 1; ++x)
        EXPECT_EQ(At(image, x, t), topLeft) << "top at " << x;
    for (int y = t; y < b - 1; ++y)
        EXPECT_EQ(At(image, l, y), topLeft) << "left at " << y;
    for (int y = t; y < b; ++y)
        EXPECT_EQ(At(image, r - 1, y), bottomRight) << "right at " << y;
    for (int x = l; x < r; ++x)
        EXPECT_EQ(At(image, x, b - 1), bottomRight) << "bottom at " << x;
}

// The box of the caption: pixels inside the edges that are not the face.
QRect CaptionBox(const QImage& image, QRgb face) {
    QRect box;
    // Skipping two pixels on each side keeps the one-pixel edge, and a one-pixel frame ring, out
    // of the box; an image with no other colour gives an empty QRect.
    for (int y = 2; y < image.height() - 2; ++y)
        for (int x = 2; x < image.width() - 2; ++x)
            if (At(image, x, y) != face) box |= QRect(x, y, 1, 1);
    return box;
}

// True as soon as any pixel passes; alpha is taken as stored, unlike At.
bool HasPixel(const QImage& image, const std::function<bool(QColor)>& test) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (test(QColor(image.pixel(x, y)))) return true;
    return false;
}

TEST(SimpleButton, UpPressedAndDisabledLooksPutEdgesFaceAndCaptionWhereTheyBelong) {
    ButtonHost host;
    TSimpleButton& b = *host.button;
    const QImage up = DrawButton(b, 0);
    ExpectEdges(up, 0, 0, 75, 25, kLight, kDark);
    EXPECT_EQ(At(up, 1, 1), kFace);
    EXPECT_EQ(At(up, 73, 23), kFace);
    EXPECT_EQ(At(up, 3, 12), kFace);
    const QRect caption = CaptionBox(up, kFace);
    ASSERT_FALSE(caption.isEmpty());
    // Centred within two pixels of the middle of 75 by 25, which is (37, 12), allowing for
    // rounding of the text's extent.
    EXPECT_NEAR(caption.center().x(), 37, 2);
    EXPECT_NEAR(caption.center().y(), 12, 2);
    // An HSV value below 0x40 counts as black, so some caption pixels need only be dark.
    EXPECT_TRUE(HasPixel(up, [](QColor c) { return c.value() < 0x40; })) << "black caption";

    const QImage pressed = DrawButton(b, ui::ODS_SELECTED);
    ExpectEdges(pressed, 0, 0, 75, 25, kDark, kLight);
    EXPECT_EQ(At(pressed, 1, 1), kFace);
    // Pressing moves the caption one pixel right and down, and its box keeps its size.
    EXPECT_EQ(CaptionBox(pressed, kFace), caption.translated(1, 1));

    // Disabled: never pressed, the caption embossed in the edge colours (a light copy one
    // pixel down and right under the dark one), no black.
    b.SetEnabled(false);
    // Drawn with the selected bit set, yet the edges come out raised: a disabled button does not
    // take ODS_SELECTED as pressed.
    const QImage disabled = DrawButton(b, ui::ODS_SELECTED);
    ExpectEdges(disabled, 0, 0, 75, 25, kLight, kDark);
    // The box grows by one pixel to the right and down from the up caption, because the light copy
    // sits one pixel beyond the dark one.
    EXPECT_EQ(CaptionBox(disabled, kFace), caption.adjusted(0, 0, 1, 1));
    EXPECT_FALSE(HasPixel(disabled, [](QColor c) { return c.value() < 0x40; }));
    EXPECT_TRUE(
        HasPixel(disabled, [](QColor c) { return c.lightness() > QColor(kFace).lightness(); }));
}

TEST(SimpleButton, TheFocusRectangleNeedsFocusRectTheActiveFlagAndTheFocusBit) {
    ButtonHost host;
    TSimpleButton& b = *host.button;
    // XOR with white in the RGB bytes, keeping alpha, is what an inverting draw leaves on the
    // face.
    const QRgb inverted = kFace ^ 0x00FFFFFFu;
    struct Case {
        bool focusRect, active, focused, drawn;
    } cases[] = {{true, true, true, true},
                 {false, true, true, false},
                 {true, false, true, false},
                 {true, true, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.focusRect << c.active << c.focused);
        b.SetFocusRect(c.focusRect);
        b.SetButtonStyle(c.active);
        const QImage image = DrawButton(b, c.focused ? ui::ODS_FOCUS : 0);
        // Dotted, 4 pixels in: every other pixel of its outline inverted.
        EXPECT_EQ(At(image, 4, 4), c.drawn ? inverted : kFace);
        // (5, 4) falls between two dots, so it stays the face even when the rectangle is drawn.
        EXPECT_EQ(At(image, 5, 4), kFace);
        // The dotted rectangle's bottom-right corner, four pixels in from (74, 24).
        EXPECT_EQ(At(image, 70, 20), c.drawn ? inverted : kFace);
        ExpectEdges(image, 0, 0, 75, 25, kLight, kDark);
    }
}

TEST(SimpleButton, FramesGoRoundTheButtonAndMoveTheEdgesInward) {
    ButtonHost host;
    TSimpleButton& b = *host.button;
    const QRgb frame = Rgb(clWindowFrame);
    // The focus-frame colour has red in the low byte, so 0x0000FF draws as opaque red, 0xFFFF0000.
    const QRgb focusFrame = 0xFFFF0000;
    b.SetColorFocusFrame(0x0000FF);
    // A ring appears in clWindowFrame when the frame is on, or in the focus-frame colour when the
    // focus frame is on and the button is active or focused; the focus-frame colour wins over the
    // plain frame.
    struct Case {
        bool frame, focusFrame, active, focused;
        QRgb outer; // 0: no frame, the edges start at the border
    } cases[] = {
        {true, false, false, false, frame},     {true, true, false, false, frame},
        {true, true, true, false, focusFrame},  {true, true, false, true, focusFrame},
        {false, true, false, true, focusFrame}, {false, true, false, false, 0},
        {false, false, true, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frame << c.focusFrame << c.active << c.focused);
        b.SetFrame(c.frame);
        b.SetFocusFrame(c.focusFrame);
        b.SetButtonStyle(c.active);
        const QImage image = DrawButton(b, c.focused ? ui::ODS_FOCUS : 0);
        if (c.outer == 0) {
            ExpectEdges(image, 0, 0, 75, 25, kLight, kDark);
        } else {
            // With a ring, the outer pixel line is the ring all round, the raised edges move one
            // pixel in to [1, 74) × [1, 24), and the face starts at (2, 2).
            ExpectEdges(image, 0, 0, 75, 25, c.outer, c.outer);
            ExpectEdges(image, 1, 1, 74, 24, kLight, kDark);
            EXPECT_EQ(At(image, 2, 2), kFace);
        }
    }
}

TEST(SimpleButton, ColorSetsBothFacesSoColorFocusMustComeAfterIt) {
    ButtonHost host;
    TSimpleButton& b = *host.button;
    // TColor keeps red in the low byte, so red draws as 0xFFFF0000 and blue as 0xFF0000FF.
    constexpr TColor red = 0x0000FF, blue = 0xFF0000;
    b.SetColor(red);
    b.SetColorFocus(blue);
    // An inactive button paints its face in Color.
    EXPECT_EQ(At(DrawButton(b, 0), 2, 2), 0xFFFF0000u);
    b.SetButtonStyle(true);
    // Once active, it paints its face in ColorFocus.
    EXPECT_EQ(At(DrawButton(b, 0), 2, 2), 0xFF0000FFu);

    b.SetColorFocus(blue);
    b.SetColor(red); // the other order: both faces red
    EXPECT_EQ(b.ColorFocus(), red);
    EXPECT_EQ(At(DrawButton(b, 0), 2, 2), 0xFFFF0000u);
}

TEST(SimpleButton, TheWidgetPaintsThroughTheDrawItemRequestWithItsState) {
    ButtonHost host;
    TSimpleButton& b = *host.button;
    // Shown and settled so that the native widget exists and has painted at the button's size.
    host.Show();
    Settle();
    auto* widget = qobject_cast<QPushButton*>(ui::NativeWidget(&b));
    ASSERT_NE(widget, nullptr);
    // Compared as RGB32 so that alpha does not count; the widget's picture must equal the
    // draw-item rendering pixel for pixel.
    EXPECT_EQ(widget->grab().toImage().convertToFormat(QImage::Format_RGB32),
              DrawButton(b, 0).convertToFormat(QImage::Format_RGB32));
    // A widget held down must paint exactly as the selected state.
    widget->setDown(true);
    EXPECT_EQ(widget->grab().toImage().convertToFormat(QImage::Format_RGB32),
              DrawButton(b, ui::ODS_SELECTED).convertToFormat(QImage::Format_RGB32));
    widget->setDown(false);
}

// An owner-drawn button without the double-click rule, as the system's would behave.
struct PlainOwnerDrawn : ui::TButton {
    using ui::TButton::TButton;
    void CreateParams(ui::TCreateParams& params) override {
        ui::TButton::CreateParams(params);
        // Keeps the base button's parameters and only adds owner drawing.
        params.Style |= ui::BS_OWNERDRAW;
    }
};

TEST(SimpleButton, AQuickDoubleClickIsTwoClicks) {
    ButtonHost host;
    PlainOwnerDrawn plain(&host);
    // Placed under the simple button, from y 26 to 38, so (30, 12) hits the simple button and (30,
    // 30) hits this one.
    plain.SetBounds(0, 26, 75, 12);
    int simpleClicks = 0, plainClicks = 0;
    host.button->OnClick = [&](ui::TObject*) { ++simpleClicks; };
    plain.OnClick = [&](ui::TObject*) { ++plainClicks; };
    ASSERT_TRUE(ShowActive(host));
    QWindow* window = ui::NativeWidget(&host)->windowHandle();
    QTest::mouseDClick(window, Qt::LeftButton, {}, QPoint(30, 12));
    QTest::mouseDClick(window, Qt::LeftButton, {}, QPoint(30, 30));
    Settle();
    // For the simple button, both presses of a double click count as clicks.
    EXPECT_EQ(simpleClicks, 2);
    EXPECT_EQ(plainClicks, 1) << "the system's owner-drawn button takes the second as no press";
}

// ---- TURLLabel

// Lets only the enter and leave events a test sends reach the label, so that the pointer
// can be put anywhere without Qt reporting it as entering or leaving.
class EnterLeaveGate : public QObject {
public:
    bool open = false;
    bool eventFilter(QObject*, QEvent* e) override {
        // Returning true swallows the event: while the gate is closed every enter and leave is
        // dropped, and all other events pass.
        return !open && (e->type() == QEvent::Enter || e->type() == QEvent::Leave);
    }
};

struct LabelHost : ui::TForm {
    LabelHost() {
        SetClientWidth(200);
        SetClientHeight(40);
        label = std::make_unique<TURLLabel>(this);
        label->SetBounds(10, 10, 140, 12);
        label->SetCaption("https://pelloria.example/");
        // The gate goes in before Show, so any enter or leave Qt sends while the window appears
        // never reaches the label.
        ui::NativeWidget(label.get())->installEventFilter(&gate);
        Show();
        Settle();
    }
    QWidget* Widget() const { return ui::NativeWidget(label.get()); }
    void Enter() {
        gate.open = true;
        // The gate opens for this one synchronous send only, and the label sees the pointer enter
        // at (5, 5).
        QEnterEvent e(QPointF(5, 5), QPointF(5, 5), Widget()->mapToGlobal(QPointF(5, 5)));
        QApplication::sendEvent(Widget(), &e);
        gate.open = false;
    }
    void Leave() {
        gate.open = true;
        QEvent e(QEvent::Leave);
        QApplication::sendEvent(Widget(), &e);
        gate.open = false;
    }
    void Down(Qt::MouseButton button = Qt::LeftButton) {
        QTest::mousePress(Widget(), button, {}, QPoint(5, 5));
    }
    // The button comes up with the pointer inside the label or far outside it.
    void Up(bool inside, Qt::MouseButton button = Qt::LeftButton) {
        // The release itself is always at (5, 5) in the label, so only the global cursor position,
        // moved and settled first, tells inside from outside.
        QCursor::setPos(inside ? Widget()->mapToGlobal(QPoint(5, 5)) : QPoint(1500, 1500));
        Settle();
        QTest::mouseRelease(Widget(), button, {}, QPoint(5, 5));
    }
    EnterLeaveGate gate;
    std::unique_ptr<TURLLabel> label;
};

TEST(URLLabel, TheFontColourFollowsThePointerAndTheButtons) {
    const TColor normal = clWindowText;
    // Each case is a list of space-separated words run in order on a fresh host, and the colour
    // after the last word is checked: clAqua when hot, clRed while either button is down.
    struct Case {
        const char* steps;
        TColor expected;
    } cases[] = {
        {"enter", clAqua},
        {"enter down", clRed},
        {"enter rdown", clRed},
        {"enter down up-in", clAqua},
        {"enter down up-out", normal},
        {"enter down leave", normal},
        {"enter leave", normal},
        {"enter rdown rup-in", clAqua},
        {"notrack enter down up-in", normal},
        {"notrack enter down leave", normal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.steps);
        LabelHost host;
        EXPECT_EQ(host.label->Font().Color, normal);
        // A fresh host for each case, so no state carries over and the colour starts normal.
        std::istringstream steps(c.steps);
        for (std::string step; steps >> step;) {
            if (step == "notrack") host.label->SetHotTrack(false);
            if (step == "enter") host.Enter();
            if (step == "leave") host.Leave();
            if (step == "down") host.Down();
            if (step == "rdown") host.Down(Qt::RightButton);
            if (step == "up-in") host.Up(true);
            if (step == "up-out") host.Up(false);
            if (step == "rup-in") host.Up(true, Qt::RightButton);
        }
        EXPECT_EQ(host.label->Font().Color, c.expected);
    }
}

TEST(URLLabel, ANewHotColourTakesEffectAtTheNextMouseEvent) {
    LabelHost host;
    host.Enter();
    // Changing the hot colour while the label is hot keeps the current colour until the next press
    // and release.
    host.label->SetHotColor(0xFF0000);
    EXPECT_EQ(host.label->Font().Color, clAqua);
    host.Down();
    host.Up(true);
    EXPECT_EQ(host.label->Font().Color, 0xFF0000);
}

TEST(URLLabel, AnExecutableLabelOpensItsCaptionOnThePressOfAnyButton) {
    std::vector<std::string> opened;
    // Opens are recorded instead of performed, and the previous hook is restored only once the
    // host is gone.
    const ui::TShellOpenHook previous = ui::SetShellOpenHook([&](const std::string& target) {
        opened.push_back(target);
        return true;
    });
    {
        LabelHost host;
        // A press on a label that is not executable opens nothing.
        host.Down(); // not executable: colour only
        EXPECT_TRUE(opened.empty());
        host.label->Executable = true;
        // Once executable, a right-button press opens the caption at once.
        host.Down(Qt::RightButton);
        EXPECT_EQ(opened, std::vector<std::string>{"https://pelloria.example/"});
        host.Up(true, Qt::RightButton);
        EXPECT_EQ(opened.size(), 1u) << "nothing more on the release";

        // With hot tracking off and the pointer gone, a middle press still opens the caption but
        // leaves the colour as it was.
        host.label->SetHotTrack(false);
        host.Leave();
        const TColor before = host.label->Font().Color;
        host.Down(Qt::MiddleButton);
        EXPECT_EQ(opened.size(), 2u);
        EXPECT_EQ(host.label->Font().Color, before);
    }
    ui::SetShellOpenHook(previous);
}

TEST(URLLabel, EveryLabelRegistersTheHandCursorUnderTheSameNumber) {
    LabelHost first;
    TURLLabel second(&first);
    const ui::HCURSOR hand = ui::LoadCursorA(ui::HInstance, "HANDPOINT");
    ASSERT_NE(hand, nullptr);
    // Both labels use crURLHand, which Screen maps to the cursor loaded as HANDPOINT.
    EXPECT_EQ(ui::Screen->Cursors(crURLHand), hand);
    EXPECT_EQ(first.label->Cursor(), crURLHand);
    EXPECT_EQ(second.Cursor(), crURLHand);
    const QCursor shown = first.Widget()->cursor();
    EXPECT_EQ(shown.shape(), Qt::BitmapCursor);
    // The widget shows a bitmap cursor whose hot spot matches the resource's.
    EXPECT_EQ(shown.hotSpot(), QPoint(7, 1));
}

// ---- Resources

TEST(Resources, TheIconHasThreeSizesAndTheHandIsAMonochromeCursorPointingUp) {
    RegisterProgramResources();
    const std::vector<ui::TIconImage>* icon =
        ui::IconImages(ui::LoadIconA(ui::HInstance, "MAINICON"));
    ASSERT_NE(icon, nullptr);
    ASSERT_EQ(icon->size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        // The images come in ascending size: 16, 32, then 48.
        const int size = std::vector<int>{16, 32, 48}[i];
        EXPECT_EQ((*icon)[i].Width, size);
        // One value per pixel, row by row, with alpha in the top byte; for size 32 the opaque
        // check reads index 16 × 32 + 8 = 520 and the clear check reads index 31, the top row's
        // last pixel.
        EXPECT_EQ((*icon)[i].Pixels.size(), static_cast<size_t>(size * size));
        // Opaque where the picture is, clear in the corner the sheet's fold cuts away.
        EXPECT_EQ((*icon)[i].Pixels[static_cast<size_t>(size / 2 * size + size / 4)] >> 24, 0xFFu);
        EXPECT_EQ((*icon)[i].Pixels[static_cast<size_t>(size - 1)] >> 24, 0u);
    }

    const ui::TCursorImage* hand = ui::CursorImage(ui::LoadCursorA(ui::HInstance, "HANDPOINT"));
    ASSERT_NE(hand, nullptr);
    EXPECT_EQ(hand->Width, 32);
    EXPECT_EQ(hand->Height, 32);
    EXPECT_EQ(hand->HotX, 7);
    EXPECT_EQ(hand->HotY, 1);
    // The masks are 32 pixels wide at 4 bytes a row, most significant bit first, so (7, 1) is bit
    // 0 of byte 4.
    auto bit = [](const std::vector<uint8_t>& mask, int x, int y) {
        return (mask[static_cast<size_t>(y * 4 + x / 8)] >> (7 - x % 8)) & 1;
    };
    // The hot spot is the black tip of the finger; above it and far right: transparent.
    EXPECT_EQ(bit(hand->AndMask, 7, 1), 0);
    // AND 0 with XOR 0 draws black; AND 1 with XOR 0 leaves the screen as it is; AND 0 with XOR 1
    // draws white.
    EXPECT_EQ(bit(hand->XorMask, 7, 1), 0);
    EXPECT_EQ(bit(hand->AndMask, 7, 0), 1);
    EXPECT_EQ(bit(hand->AndMask, 31, 31), 1);
    EXPECT_EQ(bit(hand->XorMask, 7, 3), 1) << "white inside the finger";
    // An unknown cursor name loads nothing.
    EXPECT_EQ(ui::LoadCursorA(ui::HInstance, "NOSUCHCURSOR"), nullptr);
}

} // namespace
