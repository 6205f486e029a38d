// Shows whether the server answers its liveness check.
(function () {
  var target = document.getElementById("alive");
  fetch("/isalive", { cache: "no-store" })
    .then(function (r) { return r.ok ? r.json() : false; })
    .then(function (alive) { target.textContent = alive === true ? "alive" : "not answering"; })
    .catch(function () { target.textContent = "not answering"; });
})();
