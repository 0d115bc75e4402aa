// The General page in the real sheet: settings into the controls, the
// groups following their check boxes, Apply into the settings and the
// registry, and the listener reopened only for a changed port.
#include <gtest/gtest.h>

#include <string>

#include "app/win/Resource.h"
#include "proxy/Listener.h"
#include "settings/Settings.h"
#include "support/Loopback.h"
#include "win/PageHarness.h"

using namespace pagetest;

namespace {

// Each test begins with built-in settings and a real listener already open. The settings are plain
// globals: a test assigns them first and creates the Sheet afterwards, because the page takes its
// contents from them when it is built.
class GeneralPage : public testing::Test {
protected:
    void SetUp() override {
        // The reset comes before the port is picked, so that it cannot undo the choice.
        freshSettings();
        myPort = testnet::unusedPort();
        // A fatal failure here skips the test body, while TearDown still runs.
        ASSERT_TRUE(startListening());
        port = myPort;
    }
    void TearDown() override { stopListening(); }

    // Something accepts connections on `p` at 127.0.0.1.
    static bool listening(unsigned short p) {
        Socket s;
        return s.connect(p, testnet::kLoopback) == 0;
    }

    // The port the listener started on. Apply may change myPort, and this copy lets a test tell
    // whether it moved.
    unsigned short port = 0;
};

// The labels are listed with their fields because they turn grey together.
const int kProxyGroup[] = {IDC_PROXY_HOST_LABEL, IDC_PROXY_HOST, IDC_PROXY_PORT_LABEL,
                           IDC_PROXY_PORT};
const int kTunnelGroup[] = {IDC_TUNNEL_HOST_LABEL, IDC_TUNNEL_HOST, IDC_TUNNEL_PORT_LABEL,
                            IDC_TUNNEL_PORT};

// The two groups start in opposite states, and so do the two enable boxes, so controls wired to
// the wrong setting would show up here.
TEST_F(GeneralPage, ShowsTheSettingsAndGreysOutTheGroupsThatAreOff) {
    enabled = 0;
    startEnabled = 1;
    useprox = 0;
    snprintf(proxname, sizeof proxname, "upstream.example");
    proxport = 3128;
    usetun = 1;
    snprintf(tunname, sizeof tunname, "tunnel.example");
    tunport = 443;
    Sheet sheet(kGeneral);
    HWND page = sheet.current();
    ASSERT_TRUE(page);

    EXPECT_EQ(checkState(page, IDC_ENABLED), UINT(BST_UNCHECKED));
    EXPECT_EQ(checkState(page, IDC_START_ENABLED), UINT(BST_CHECKED));
    EXPECT_EQ(checkState(page, IDC_USE_PROXY), UINT(BST_UNCHECKED));
    EXPECT_EQ(checkState(page, IDC_USE_TUNNEL), UINT(BST_CHECKED));
    EXPECT_EQ(text(page, IDC_PROXY_HOST), "upstream.example");
    EXPECT_EQ(text(page, IDC_PROXY_PORT), "3128");
    EXPECT_EQ(text(page, IDC_TUNNEL_HOST), "tunnel.example");
    EXPECT_EQ(text(page, IDC_TUNNEL_PORT), "443");
    EXPECT_EQ(text(page, IDC_PORT), std::to_string(port));
    for (int id : kProxyGroup) EXPECT_FALSE(isEnabled(page, id)) << id;
    for (int id : kTunnelGroup) EXPECT_TRUE(isEnabled(page, id)) << id;
    // These belong to neither group, so they stay usable even though `enabled` is 0.
    for (int id : {IDC_ENABLED, IDC_PORT_LABEL, IDC_PORT, IDC_START_ENABLED})
        EXPECT_TRUE(isEnabled(page, id)) << id;

    // The groups follow their boxes at once.
    click(page, IDC_USE_PROXY);
    click(page, IDC_USE_TUNNEL);
    for (int id : kProxyGroup) EXPECT_TRUE(isEnabled(page, id)) << id;
    for (int id : kTunnelGroup) EXPECT_FALSE(isEnabled(page, id)) << id;

    // Port fields take five characters at most.
    setText(page, IDC_PROXY_PORT, "");
    // Sent as key presses because an edit control's text limit holds for typing, not for text set
    // by the program. The field is emptied first, so exactly the first five of the seven digits
    // get in.
    type(GetDlgItem(page, IDC_PROXY_PORT), "1234567");
    EXPECT_EQ(text(page, IDC_PROXY_PORT), "12345");
}

TEST_F(GeneralPage, ApplyStoresEveryControl) {
    Sheet sheet(kGeneral);
    HWND page = sheet.current();
    click(page, IDC_ENABLED);        // 1 -> 0
    click(page, IDC_START_ENABLED);  // 1 -> 0
    click(page, IDC_USE_PROXY);      // 0 -> 1
    click(page, IDC_USE_PROXY);      // and off again: its fields are still stored
    click(page, IDC_USE_TUNNEL);     // 0 -> 1
    setText(page, IDC_PROXY_HOST, "cache.example");
    setText(page, IDC_PROXY_PORT, "10080");
    setText(page, IDC_TUNNEL_HOST, "tls.example");
    setText(page, IDC_TUNNEL_PORT, "99999");
    sheet.apply();

    EXPECT_EQ(enabled, 0);
    EXPECT_EQ(startEnabled, 0);
    EXPECT_EQ(useprox, 0);
    EXPECT_STREQ(proxname, "cache.example");
    EXPECT_EQ(proxport, 10080);
    EXPECT_EQ(usetun, 1);
    EXPECT_STREQ(tunname, "tls.example");
    EXPECT_EQ(tunport, 34463);  // low 16 bits of 99999
    EXPECT_EQ(myPort, port);

    uint32_t v = 99;
    std::string s;
    EXPECT_TRUE(readNumber("enabled", &v));  // holds startEnabled; "Enabled" is not stored
    EXPECT_EQ(v, 0u);
    EXPECT_TRUE(readNumber("useProxy", &v) && v == 0);
    EXPECT_TRUE(readNumber("useTunnel", &v) && v == 1);
    EXPECT_TRUE(readText("proxyHost", &s) && s == "cache.example");
    EXPECT_TRUE(readNumber("proxyPort", &v) && v == 10080);
    EXPECT_TRUE(readText("tunnelHost", &s) && s == "tls.example");
    EXPECT_TRUE(readNumber("tunnelPort", &v) && v == 34463);
    EXPECT_TRUE(readNumber("port", &v) && v == port);
}

TEST_F(GeneralPage, APortFieldWithoutANumberKeepsTheValue) {
    proxport = 3128;
    tunport = 4433;
    Sheet sheet(kGeneral);
    HWND page = sheet.current();
    setText(page, IDC_PROXY_PORT, "");
    setText(page, IDC_TUNNEL_PORT, "");
    setText(page, IDC_PORT, "");
    // Taken before Apply: an unchanged handle afterwards shows that the listener was left alone,
    // which an unchanged port number by itself would not prove.
    SocketHandle before = listenSocket.handle();
    sheet.apply();
    EXPECT_EQ(proxport, 3128);
    EXPECT_EQ(tunport, 4433);
    EXPECT_EQ(myPort, port);
    EXPECT_EQ(listenSocket.handle(), before);
}

TEST_F(GeneralPage, OnlyAChangedPortReopensTheListener) {
    Sheet sheet(kGeneral);
    HWND page = sheet.current();
    SocketHandle before = listenSocket.handle();
    setText(page, IDC_PROXY_HOST, "other.example");  // a change, but not of the port
    sheet.apply();
    EXPECT_EQ(listenSocket.handle(), before);
    EXPECT_TRUE(listening(port));

    // Picked while the listener still holds the old port, so both can be probed after the move.
    unsigned short next = testnet::unusedPort();
    setText(page, IDC_PORT, std::to_string(next).c_str());
    sheet.apply();
    EXPECT_EQ(myPort, next);
    EXPECT_NE(listenSocket.handle(), before);
    EXPECT_TRUE(listening(next));
    EXPECT_FALSE(listening(port));
    uint32_t v = 0;
    EXPECT_TRUE(readNumber("port", &v) && v == next);
}

// A listening socket occupies the wanted port, so the open fails for real with an address-in-use
// error.
TEST_F(GeneralPage, APortThatCannotBeOpenedIsReportedAndTheOldOneStays) {
    Socket taken;
    unsigned short busy = 0;
    ASSERT_TRUE(testnet::listenAnywhere(taken, &busy));

    Sheet sheet(kGeneral);
    HWND page = sheet.current();
    setText(page, IDC_PORT, std::to_string(busy).c_str());
    // Must exist before Apply. The error box is modal and would hold sheet.apply() until someone
    // pressed OK; the watcher's timer does that from within the box's own message loop.
    MessageBoxes boxes;
    sheet.apply();
    // Leaves time for a few more 30 ms ticks, so a second box would be caught and the count of one
    // means exactly one.
    pump(100);

    ASSERT_EQ(boxes.seen().size(), 1u);
    // Refers into a vector that a timer tick can grow, so it is used up before messages are pumped
    // again.
    const MessageBoxes::Box& box = boxes.seen()[0];
    EXPECT_EQ(box.caption, "Hushnet error");
    // The message has to name the port that failed, the Winsock error and, below, the port still
    // being served.
    EXPECT_NE(box.text.find("port " + std::to_string(busy)), std::string::npos) << box.text;
    EXPECT_NE(box.text.find("WSAEADDRINUSE"), std::string::npos) << box.text;
    EXPECT_NE(box.text.find("port " + std::to_string(port)), std::string::npos) << box.text;
    EXPECT_TRUE(box.exclamation);

    // Still serving, and still saying so: the port in use is what is kept.
    EXPECT_EQ(myPort, port);
    EXPECT_TRUE(listening(port));
    uint32_t v = 0;
    EXPECT_TRUE(readNumber("port", &v) && v == port);

    // The field still asks for the busy port: a later Apply tries again.
    taken.disconnect();
    // The field was not touched in between; only the port's availability changed, so success here
    // shows the failed value was not forgotten.
    sheet.apply();
    EXPECT_EQ(myPort, busy);
    EXPECT_TRUE(listening(busy));
}

TEST_F(GeneralPage, TypingInAFieldEnablesApplyAndFocusingDoesNot) {
    useprox = 1;  // so that every field can take the focus
    Sheet sheet(kGeneral);
    HWND page = sheet.current();
    for (int id : {IDC_PORT, IDC_PROXY_HOST, IDC_PROXY_PORT, IDC_TUNNEL_HOST, IDC_TUNNEL_PORT}) {
        // Also clears the changed state left by the typing of the previous round, so each field
        // starts from a disabled Apply button.
        sheet.apply();  // leaves Apply disabled
        ASSERT_FALSE(sheet.applyEnabled());
        SetFocus(GetDlgItem(page, id));
        // Lets messages caused by the focus change arrive before the button is checked.
        pump(10);
        EXPECT_FALSE(sheet.applyEnabled()) << id;
        type(GetDlgItem(page, id), "1");
        EXPECT_TRUE(sheet.applyEnabled()) << id;
    }
}

}  // namespace
