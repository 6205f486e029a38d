#!/usr/bin/python3
# A browser's OIDC login on a running server, driven through chromedriver:
#   oidc_login.py APP_URL PROVIDER_ID LOGIN PROFILE_DIR
# opens the login provider list (which sets the binding cookie), follows the provider's
# authorization URL, fills the provider's login form with LOGIN (any password) and accepts its
# consent page, lets the callback page store the login, then asks /api/v1/profileReport with the
# stored token from the page. Prints one JSON object: tokenId, userId, error (the message the
# error page stored) and profile (the answer, or null).
import json
import sys
import time

from selenium import webdriver
from selenium.common.exceptions import StaleElementReferenceException, WebDriverException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

app, provider_id, login, profile_dir = sys.argv[1:5]
options = webdriver.ChromeOptions()
options.binary_location = "/usr/bin/chromium"
for a in ("--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run", "--user-data-dir=" + profile_dir):
    options.add_argument(a)
driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
driver.set_page_load_timeout(60)
try:
    driver.get(app + "/api/v1/loginAuthProviders")
    providers = json.loads(driver.find_element(By.TAG_NAME, "body").text)
    driver.get(next(p for p in providers if p["authProviderId"] == provider_id)["oidcAuthProviderAuthorizationUrl"])
    deadline = time.monotonic() + 60
    while not driver.current_url.startswith(app):
        if time.monotonic() > deadline:
            raise SystemExit("the login did not come back: " + driver.current_url)
        try:
            for name, value in (("login", login), ("password", "any")):
                for field in driver.find_elements(By.NAME, name):
                    field.send_keys(value)
            for button in driver.find_elements(By.CSS_SELECTOR, "button.login-submit"):
                button.click()
                break
        except (StaleElementReferenceException, WebDriverException):
            pass  # the page changed under us: look again
        time.sleep(0.1)
    # The callback page stores what it carries and leaves for "/".
    deadline = time.monotonic() + 30
    while "/oidc/callback" in driver.current_url and time.monotonic() < deadline:
        time.sleep(0.1)
    token, user, error = driver.execute_script(
        "return [localStorage.getItem('tokenId'), localStorage.getItem('userId'), sessionStorage.getItem('oidcLastError')]")
    profile = None
    if token:
        profile = driver.execute_async_script(
            "const done = arguments[0];"
            "fetch('/api/v1/profileReport', {headers: {Authorization: 'Bearer ' + localStorage.getItem('tokenId')}})"
            ".then(r => r.json()).then(done, e => done(String(e)));")
    print(json.dumps({"tokenId": token, "userId": user, "error": error, "profile": profile}))
finally:
    driver.quit()
