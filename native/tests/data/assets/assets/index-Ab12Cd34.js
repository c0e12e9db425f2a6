document.getElementById("root").textContent = "ready";
