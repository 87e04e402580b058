// TForm1, the program's one window. In drop mode it is a 32 by 32 tool window above all
// others that shows the program's icon; files dropped on it are converted. A right click on
// the icon opens a menu whose one item turns the window into the about panel (393 by 120,
// caption "Pelloria!"): product line, credits, the Susie plug-ins found, and an OK button
// that turns it back into the icon. Closing the window ends the program. In batch mode the
// form is made, converts the command line's files and is never shown.
#pragma once

#include "app/SimpleBt.h"
#include "app/URLLabel.h"
#include "platform/ui/Forms.h"
#include "spi/SPIs.h"

#include <memory>

// The folders the form's plug-in collection searches, in option order.
inline constexpr TSPISearchOptions kFormSearchOptions{spsSusieDir, spsAppDir, spsSystemDir};

class TForm1 : public ui::TForm {
public:
    TForm1();
    ~TForm1() override;

    std::unique_ptr<TSPIs> SPI;
    std::unique_ptr<ui::TLabel> Label1;
    std::unique_ptr<ui::TLabel> Label6;
    std::unique_ptr<TURLLabel> URLLabel1;
    std::unique_ptr<ui::TLabel> Label7;
    std::unique_ptr<ui::TImage> Image1;
    std::unique_ptr<TSimpleButton> SimpleButton1;
    std::unique_ptr<ui::TListBox> ListBox1;
    std::unique_ptr<ui::TLabel> Label2;
    std::unique_ptr<ui::TPopupMenu> PopupMenu1;
    std::unique_ptr<ui::TMenuItem> About1;

    // Creation: installs the window-arrangement guard, reads the command line and either
    // converts the named files (batch mode) or shows the window for drops (drop mode).
    void FormCreate(ui::TObject* Sender);
    // Removes the window-arrangement guard.
    void FormDestroy(ui::TObject* Sender);
    // Makes the window topmost and puts it into icon mode.
    void FormShow(ui::TObject* Sender);
    // Fills the plug-in list and switches to about mode.
    void About1Click(ui::TObject* Sender);
    // Back to icon mode.
    void SimpleButton1Click(ui::TObject* Sender);
    // Closing the window ends the program.
    void FormCloseQuery(ui::TObject* Sender, bool& CanClose);
    void FormClose(ui::TObject* Sender, ui::TCloseAction& Action);
    // WM_DROPFILES: converts every dropped file; wParam is the drop handle (platform::HDROP).
    void WMDropFiles(ui::TMessage& Message);

    // The two modes.
    void ShowIconMode();
    void ShowAboutMode();
};

// The one form; set by Application->CreateForm before FormCreate runs.
extern TForm1* Form1;
