window.webkit.messageHandlers.bench.postMessage({ name: "first" }).then((answer) => {
  document.body.dataset.answered = JSON.stringify(answer);
});
