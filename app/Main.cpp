/*
 * Builds the program's one window and switches it between a small icon view and an about panel.
 * The constructor registers the icon and cursor drawings, loads the plug-in collection and lays
 * out every control at the about panel's size. FormShow then keeps the window above others and
 * shrinks it to the icon. The icon's popup menu leads to About1Click, which lists the plug-ins and
 * enlarges the window, and the OK button shrinks it again. Image1's popup menu is attached only in
 * icon mode.
 */
#include "app/Main.h"

#include "app/AppBarHook.h"
#include "app/Resources.h"
#include "app/Texts.h"
#include "app/Version.h"
#include "platform/System.h"
#include "png/ZlibMemoryChecksums.h"

#include <cstdio>
#include <string>

TForm1* Form1 = nullptr;

namespace {

// Icon mode shows only Image1 (33 by 33 at 0,0) in a 32 by 32 client area. The about size holds
// every control: the button's bottom edge falls at 88 + 25 = 113 of 120.
constexpr int kIconSize = 32;
constexpr int kAboutWidth = 393;
constexpr int kAboutHeight = 120;
const char* const kAboutCaption = "Pelloria!";

// Each label copies this font and changes only its style, so bold and underlined text keep the
// same face and height.
ui::TFont FormFont() {
    ui::TFont font;
    font.Name = "MS UI Gothic";
    font.Height = 12;
    font.Color = clWindowText;
    return font;
}

} // namespace

// Everything is laid out at the about panel's size here; the window becomes the icon only when
// FormShow runs.
TForm1::TForm1() {
    RegisterProgramResources();
    SetBorderStyle(ui::TFormBorderStyle::bsToolWindow);
    SetBorderIcons(ui::biSystemMenu);
    SetCaption("");
    SetClientWidth(kAboutWidth);
    SetClientHeight(kAboutHeight);
    SetColor(clBtnFace);
    SetFont(FormFont());
    SetPosition(ui::TPosition::poDefault);
    SetIcon(ui::LoadIconA(ui::HInstance, "MAINICON"));

    // The plug-in collection searches and loads its plug-ins once its properties are set,
    // while the form is being made: they are all there before FormCreate.
    SPI = std::make_unique<TSPIs>(nullptr);
    SPI->SearchOptions = kFormSearchOptions;
    SPI->Loaded();

    Label1 = std::make_unique<ui::TLabel>(this);
    Label1->SetBounds(56, 8, 137, 12);
    Label1->SetCaption("Pelloria! Version " PELLORIA_VERSION);
    ui::TFont bold = FormFont();
    bold.Style = static_cast<ui::TFontStyles>(ui::TFontStyle::fsBold);
    Label1->SetFont(bold);

    Label6 = std::make_unique<ui::TLabel>(this);
    Label6->SetBounds(56, 32, 135, 12);
    Label6->SetCaption("by Pelloria developers");

    URLLabel1 = std::make_unique<TURLLabel>(this);
    URLLabel1->SetBounds(208, 32, 140, 12);
    URLLabel1->SetCaption("https://pelloria.example/");
    ui::TFont underlined = FormFont();
    underlined.Style = static_cast<ui::TFontStyles>(ui::TFontStyle::fsUnderline);
    URLLabel1->SetFont(underlined);
    URLLabel1->Executable = false;

    Label7 = std::make_unique<ui::TLabel>(this);
    Label7->SetBounds(8, 56, 370, 24);
    Label7->SetCaption("PNG: Pelloria's own PNG encoder and decoder\nzlib " +
                       std::string(zlibVersion()) + " by Jean-loup Gailly and Mark Adler");

    Image1 = std::make_unique<ui::TImage>(this);
    Image1->SetBounds(0, 0, 33, 33);
    // Reads the icon set above, so SetIcon must come before this line.
    Image1->SetIcon(Icon());

    SimpleButton1 = std::make_unique<TSimpleButton>(this);
    SimpleButton1->SetBounds(312, 88, 75, 25);
    SimpleButton1->SetCaption(Text(TextId::OkButton));
    SimpleButton1->SetDefault(true);
    SimpleButton1->SetTabOrder(0);
    SimpleButton1->OnClick = [this](ui::TObject* s) { SimpleButton1Click(s); };

    ListBox1 = std::make_unique<ui::TListBox>(this);
    ListBox1->SetBounds(8, 86, 297, 28);
    ListBox1->SetItemHeight(12);
    ListBox1->SetTabOrder(1);

    Label2 = std::make_unique<ui::TLabel>(this);
    Label2->SetBounds(208, 8, 62, 12);
    Label2->SetCaption("(2001/4/12)");

    // Attached to Image1, so a right click on the icon in icon mode offers the about item.
    PopupMenu1 = std::make_unique<ui::TPopupMenu>();
    About1 = std::make_unique<ui::TMenuItem>();
    About1->SetCaption(Text(TextId::AboutMenuItem));
    About1->OnClick = [this](ui::TObject* s) { About1Click(s); };
    PopupMenu1->Add(About1.get());
    Image1->SetPopupMenu(PopupMenu1.get());

    OnCreate = [this](ui::TObject* s) { FormCreate(s); };
    OnDestroy = [this](ui::TObject* s) { FormDestroy(s); };
    OnShow = [this](ui::TObject* s) { FormShow(s); };
    OnCloseQuery = [this](ui::TObject* s, bool& canClose) { FormCloseQuery(s, canClose); };
    OnClose = [this](ui::TObject* s, ui::TCloseAction& action) { FormClose(s, action); };
    SetMessageHandler(ui::WM_DROPFILES, [this](ui::TMessage& m) { WMDropFiles(m); });
}

TForm1::~TForm1() {
    // The destroy handler runs while the components still exist.
    DoDestroy();
}

void TForm1::FormDestroy(ui::TObject*) {
    RemoveAppBarHook();
}

void TForm1::FormShow(ui::TObject*) {
    if (!ui::Application->HasDisplay()) {
        // Without a display the window could never be seen or closed: say so and end.
        platform::Printf(stderr, "%s\n", Text(TextId::NoDisplayForWindow));
        ui::Application->ExitCode = 1;
        ui::Application->Terminate();
        return;
    }
    // The zero position and size are ignored because of the flags; only the z-order changes, and
    // the window takes no focus.
    ui::SetWindowPos(Handle(), ui::HWND_TOPMOST, 0, 0, 0, 0,
                     ui::SWP_NOSIZE | ui::SWP_NOMOVE | ui::SWP_NOACTIVATE);
    // Image1 is still at 0,0 from the constructor, so it fills the icon-sized area without being
    // moved.
    SetClientWidth(kIconSize);
    SetClientHeight(kIconSize);
}

void TForm1::About1Click(ui::TObject*) {
    ListBox1->Items().Clear();
    // An empty collection gets one line of text instead of a count of zero.
    if (SPI->Count() == 0) {
        ListBox1->Items().Add(Text(TextId::NoPluginsFound));
    } else {
        ListBox1->Items().Add(FormatText(TextId::PluginsFound, {std::to_string(SPI->Count())}));
        for (int i = 0; i < SPI->Count(); ++i)
            ListBox1->Items().Add(SPI->Items(i)->PluginInfo());
    }
    ShowAboutMode();
}

void TForm1::SimpleButton1Click(ui::TObject*) {
    ShowIconMode();
}

// The application ends whether or not the window is closed; CanClose is left untouched.
void TForm1::FormCloseQuery(ui::TObject*, bool&) {
    ui::Application->Terminate();
}

void TForm1::FormClose(ui::TObject*, ui::TCloseAction&) {
    ui::Application->Terminate();
}

void TForm1::ShowIconMode() {
    SetCaption("");
    SetClientWidth(kIconSize);
    SetClientHeight(kIconSize);
    // The image returns to the corner while keeping its size. About mode moves it to 8,8, clear of
    // the labels that start at x 56.
    Image1->SetBounds(0, 0, Image1->Width(), Image1->Height());
    Image1->SetPopupMenu(PopupMenu1.get());
}

void TForm1::ShowAboutMode() {
    SetCaption(kAboutCaption);
    SetClientWidth(kAboutWidth);
    SetClientHeight(kAboutHeight);
    Image1->SetBounds(8, 8, Image1->Width(), Image1->Height());
    // Detached so the menu cannot open again while the panel is shown; the OK button is the only
    // way back to icon mode.
    Image1->SetPopupMenu(nullptr);
}
