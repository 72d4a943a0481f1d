"""What a person does on the pages of a chromium.Walk, as the walks of the administrator's day use
it: find, click (scrolled into view), click the one whose text holds a word, a side-menu entry,
type into a field, read a field; and a loopback TCP listener for a monitor to test."""
import socket
import threading

from selenium.webdriver.common.by import By


class Clicks:
    def __init__(self, walk):
        self.w, self.d = walk, walk.d

    def el(self, css):
        return self.d.find_element(By.CSS_SELECTOR, css)

    def click(self, css):
        e = self.el(css)
        self.d.execute_script("arguments[0].scrollIntoView({block: 'center'});", e)
        e.click()

    def click_text(self, css, text):
        """The first element of `css` whose text holds `text`, clicked; False when there is none."""
        for e in self.d.find_elements(By.CSS_SELECTOR, css):
            if text in e.text:
                self.d.execute_script("arguments[0].scrollIntoView({block: 'center'});", e)
                e.click()
                return True
        return False

    def menu(self, entry):
        """The side menu's entry, clicked (the menu may be folded away on a narrow page)."""
        self.w.until('the menu entry ' + entry, 30, "document.getElementById('" + entry + "')")
        self.d.execute_script("document.getElementById(arguments[0]).click();", entry)

    def typed(self, css, text):
        e = self.el(css)
        e.clear()
        e.send_keys(text)

    def value(self, css):
        return self.el(css).get_attribute('value')


def listen(port, taken=None):
    """A listener on 127.0.0.1:`port` that takes and closes each connection, until it is closed;
    `taken` (optional) is called after each one.

    Each test of a monitor is taken at once, so the listen queue never fills on a slow run; the
    short wait lets a close of the socket end the loop (and the port) at once."""
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(('127.0.0.1', int(port)))
    s.listen(16)
    s.settimeout(0.2)

    def serve():
        while s.fileno() >= 0:
            try:
                c, _ = s.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            c.close()
            if taken:
                taken()
    threading.Thread(target=serve, daemon=True).start()
    return s
