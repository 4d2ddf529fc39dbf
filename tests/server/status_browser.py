#!/usr/bin/python3
# Loads the status page at URL in headless Chromium (through chromium-driver) and prints what a
# person sees: the page's rendered text, then one line each for the scripts the page holds and
# the alerts it raised; saves a screenshot of the whole page to PNG.
#   status_browser.py URL PNG
import sys

from selenium import webdriver
from selenium.common.exceptions import NoAlertPresentException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

url, png = sys.argv[1], sys.argv[2]
options = webdriver.ChromeOptions()
# --no-sandbox: the tests run as root in CI, where Chromium's sandbox refuses to start.
for argument in ("--headless", "--no-sandbox", "--disable-gpu", "--window-size=1100,700"):
    options.add_argument(argument)
options.binary_location = "/usr/bin/chromium"
driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
try:
    driver.set_page_load_timeout(30)
    driver.get(url)
    print(driver.find_element(By.TAG_NAME, "body").text)
    print("scripts:", len(driver.find_elements(By.TAG_NAME, "script")))
    try:
        driver.switch_to.alert
        print("alert: yes")
    except NoAlertPresentException:
        print("alert: no")
    # The whole page in one picture: the viewport made as tall as the page.
    height = int(driver.execute_script("return document.documentElement.scrollHeight"))
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                           {"width": 1100, "height": min(height, 4000), "deviceScaleFactor": 1, "mobile": False})
    driver.save_screenshot(png)
finally:
    driver.quit()
